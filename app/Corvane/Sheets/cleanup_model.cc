/*
 * Lists finished workspaces and archives or removes the ticked ones. Load fetches the candidates,
 * and Made joins each with the daemon state to get its display texts. Archive copies the list into
 * a Run, which Step works through one call at a time; at the end, candidates that failed or kept
 * their branch stay in the list. While loading_ or archiving_ is set, CanArchive refuses a new
 * run. Replies reach the model through a QPointer, so one that arrives after its destruction still
 * completes the returned future.
 */
#include "app/Corvane/Sheets/cleanup_model.h"

#include <QPointer>
#include <QPromise>
#include <memory>
#include <set>

#include "app/Corvane/Usage/relative_time.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::sheets {

namespace v1 = corvane::v1;
using vitrel::VisibleText;

namespace {

QDateTime At(const google::protobuf::Timestamp& t) {
  // Parts below a millisecond are dropped: 2 s and 5,999,999 ns give 2005 ms.
  return QDateTime::fromMSecsSinceEpoch(t.seconds() * 1000 + t.nanos() / 1000000, Qt::UTC);
}

}  // namespace

CleanupModel::CleanupModel(std::optional<std::string> project, const state::DaemonState* state, QObject* parent)
    : QObject(parent), project_(std::move(project)), state_(state) {}

bool CleanupModel::CanArchive() const {
  if (loading_ || archiving_) return false;
  return std::any_of(candidates_.begin(), candidates_.end(), [](const Candidate& c) { return c.ticked; });
}

bool CleanupModel::HasNotes() const {
  return std::any_of(candidates_.begin(), candidates_.end(), [](const Candidate& c) { return c.note.has_value(); });
}

void CleanupModel::SetCandidates(std::vector<Candidate> candidates) {
  // An equal list emits nothing, so callers that change other state as well emit Changed
  // themselves.
  if (candidates == candidates_) return;
  candidates_ = std::move(candidates);
  Q_EMIT Changed();
}

void CleanupModel::SetTicked(bool ticked, const std::string& workspace) {
  for (Candidate& c : candidates_) {
    // An id that is not in the list changes nothing and emits nothing.
    if (c.workspace_id != workspace) continue;
    c.ticked = ticked;
    Q_EMIT Changed();
    return;
  }
}

std::optional<CleanupModel::Candidate> CleanupModel::Made(const v1::CleanupCandidate& wire) const {
  auto ws = state_->workspaces().find(wire.workspace_id());
  // A workspace the daemon state does not know gives no candidate, and Load leaves it out. An
  // unknown project does not drop the candidate.
  if (ws == state_->workspaces().end()) return std::nullopt;
  const v1::Workspace& w = ws->second;
  Candidate c;
  c.workspace_id = wire.workspace_id();
  auto project = state_->projects().find(w.project_id());
  c.project = VisibleText::Escape(project == state_->projects().end() ? "" : project->second.name());
  std::string title = w.title();
  if (title.empty()) {
    // Without a title, a checkout goes by its branch if it has one, and everything else by its
    // name.
    title = w.kind() == v1::WORKSPACE_KIND_CHECKOUT && !w.branch().empty() ? w.branch() : w.name();
  }
  c.title = VisibleText::Escape(title);
  c.number = wire.number();
  // Any action other than remove, including a value unknown to this build, becomes archive.
  c.action = wire.action() == v1::CLEANUP_ACTION_REMOVE ? v1::CLEANUP_ACTION_REMOVE : v1::CLEANUP_ACTION_ARCHIVE;
  c.review = wire.review();
  c.closed = wire.has_closed_at();
  c.finished_at = c.closed ? At(wire.closed_at()) : At(wire.merged_at());
  return c;
}

QFuture<void> CleanupModel::Load(state::ForgeCommands* commands) {
  loading_ = true;
  // Only the error is cleared; the old candidates stay until a good answer replaces them, and a
  // failed one leaves them in place.
  error_.reset();
  Q_EMIT Changed();
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  QPointer<CleanupModel> self(this);
  state::OnReply(commands->ListCleanupCandidates(project_, true),
                 [self, done](errs::Result<v1::ListCleanupCandidatesResponse> answer) {
                   if (self) {
                     if (answer.ok()) {
                       std::vector<Candidate> made;
                       for (const v1::CleanupCandidate& wire : answer->candidates()) {
                         if (auto c = self->Made(wire)) made.push_back(std::move(*c));
                       }
                       self->SetCandidates(std::move(made));
                     } else {
                       self->error_ = VisibleText::Escape(answer.error().message());
                     }
                     self->loading_ = false;
                     // Set after a failure too: it records that an answer came, not that it was
                     // good.
                     self->loaded_ = true;
                     Q_EMIT self->Changed();
                   }
                   // Outside the check for the model, so whoever waits on the future is released
                   // even when the model is gone.
                   done->finish();
                 });
  return done->future();
}

namespace {

// One run: the ticked candidates in list order, one call at a time.
struct Run {
  QPointer<CleanupModel> model;
  // Not owned and not watched, so it must stay alive until the last call of the run has been made.
  state::CleanupCommands* commands;
  std::vector<CleanupModel::Candidate> queue;
  size_t next = 0;
  CleanupModel::Failures failures;
  std::set<std::string> kept;
  // Receives the run as an argument, because capturing its shared pointer here would make the run
  // own itself and never be freed.
  std::function<void(Run&)> finished;
};

void Step(std::shared_ptr<Run> run) {
  while (run->next < run->queue.size() && !run->queue[run->next].ticked) ++run->next;
  // The model is checked before each call, so destroying it stops the run after the call in
  // progress.
  if (run->next == run->queue.size() || !run->model) return run->finished(*run);
  // next moves on before the call is made, so a reply that arrives at once continues with the
  // following candidate.
  const CleanupModel::Candidate& c = run->queue[run->next++];
  std::string id = c.workspace_id;
  if (c.action == v1::CLEANUP_ACTION_REMOVE) {
    state::OnReply(run->commands->Remove(id, false), [run, id](errs::Result<bool> kept) {
      if (!kept.ok()) {
        run->failures[id] = VisibleText::Escape(kept.error().message());
      } else if (*kept) {
        // A reply of true means the workspace was removed but its branch was kept, which the end
        // of the run turns into a note.
        run->kept.insert(id);
      }
      Step(run);
    });
  } else {
    run->commands->Update(id, std::nullopt, true, std::nullopt)
        .then([run, id](errs::Error err) {
          if (!err.ok()) run->failures[id] = VisibleText::Escape(err.message());
          Step(run);
        })
        .onCanceled([run, id] {
          run->failures[id] = state::kAbandonedReply;
          Step(run);
        });
  }
}

}  // namespace

QFuture<std::optional<CleanupModel::Failures>> CleanupModel::Archive(state::CleanupCommands* commands) {
  // No value means that no run took place; an empty map means that one ran without failures.
  if (!CanArchive()) return QtFuture::makeReadyFuture(std::optional<Failures>());
  archiving_ = true;
  Q_EMIT Changed();
  auto done = std::make_shared<QPromise<std::optional<Failures>>>();
  done->start();
  auto run = std::make_shared<Run>();
  run->model = this;
  run->commands = commands;
  run->queue = candidates_;
  run->finished = [done](Run& r) {
    if (CleanupModel* self = r.model) {
      std::vector<Candidate> left;
      // Goes by the model's present list. A ticked candidate with neither a failure nor a kept
      // branch matches no case below and so disappears.
      for (Candidate c : self->candidates_) {
        if (!c.ticked) {
          left.push_back(std::move(c));
        } else if (auto f = r.failures.find(c.workspace_id); f != r.failures.end()) {
          // Stays ticked, so the next Archive tries it again.
          c.failure = f->second;
          left.push_back(std::move(c));
        } else if (r.kept.contains(c.workspace_id)) {
          // Its removal is done, so it is unticked to keep the next run from sending it again.
          c.ticked = false;
          c.failure.reset();
          c.note = kBranchKept;
          left.push_back(std::move(c));
        }
      }
      self->SetCandidates(std::move(left));
      // Cleared after SetCandidates, whose own signal still sees the run as active; the signal
      // below announces that archiving is possible again.
      self->archiving_ = false;
      Q_EMIT self->Changed();
    }
    done->addResult(std::optional<Failures>(r.failures));
    done->finish();
  };
  // Comes after finished is set, since Step calls it directly once nothing is left to send.
  Step(run);
  return done->future();
}

// The caller passes now and the locale, so the text depends on nothing but the arguments.
std::string CleanupModel::AgeText(const QDateTime& date, bool closed, const QDateTime& now, const QLocale& locale) {
  return std::string(closed ? "closed " : "merged ") + usage::RelativeTime(date, now, locale);
}

}  // namespace corvane::sheets
