/*
 * Holds an editable form beside baseline_, the project as the daemon last gave it, and works out
 * what to send by comparing the two. Fill resets form and baseline together from a project, and
 * UpdateRequest turns the remaining differences into a request, which also answers whether there
 * are changes at all. Save, SwitchSource and Approve share saving_ as a lock, so one of them runs
 * at a time, and Save and SwitchSource send nothing until a Load has succeeded. Reply handlers
 * hold the model by QPointer and finish a shared promise even when the model is gone, so a waiting
 * caller is not left hanging.
 */
#include "app/Corvane/Sheets/project_settings_model.h"

#include <QPointer>
#include <QPromise>
#include <QString>
#include <algorithm>
#include <memory>

#include "app/Corvane/State/daemon_error.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::sheets {

namespace v1 = corvane::v1;
using state::OnReply;

namespace {

// Folds unspecified and unknown values into REMOVE. The form and the comparison in UpdateRequest
// both go through it; otherwise a project with an unspecified value would look edited as soon as
// it was opened.
v1::FinishedReviews Normalised(v1::FinishedReviews value) {
  return value == v1::FINISHED_REVIEWS_ARCHIVE ? v1::FINISHED_REVIEWS_ARCHIVE : v1::FINISHED_REVIEWS_REMOVE;
}

// The line break goes between entries, not after the last: {"a", "b"} gives "a\nb" and an empty
// list gives "". NormalisedCopyFiles turns the text back into entries.
std::string Joined(const google::protobuf::RepeatedPtrField<std::string>& lines) {
  std::string text;
  for (int i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

// QPromise cannot be copied, so a shared pointer lets several reply handlers hold the same one and
// the last to run finish it.
template <typename T>
std::shared_ptr<QPromise<T>> Started() {
  auto promise = std::make_shared<QPromise<T>>();
  promise->start();
  return promise;
}

void Finish(const std::shared_ptr<QPromise<void>>& promise) { promise->finish(); }

QFuture<void> ReadyVoid() { return QtFuture::makeReadyFuture(); }

// A pair "\r\n" counts as two breaks with an empty line between them, which NormalisedCopyFiles
// drops. Every value listed fits in one UTF-16 unit, so testing a single QChar is enough.
bool IsLineBreak(QChar c) {
  switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x0085:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

// A tab is a control character in Unicode, not a space separator, hence its own test. The category
// takes in the no-break space too.
bool IsBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

}  // namespace

ProjectSettingsModel::ProjectSettingsModel(const v1::Project& project, Live live, QObject* parent)
    : QObject(parent), live_(std::move(live)) {
  Fill(project, std::nullopt);
  // Must follow Fill, which leaves both texts empty under the repository source when it is given
  // no scripts. The config's own texts stand in the form until Load brings the repository's.
  setup_ = project.config().setup();
  teardown_ = project.config().teardown();
}

// Overwrites every editable field, so edits not yet sent are lost; SwitchSource refuses to start
// while there are some. Agents, listed branches, loaded_, saving_ and error_ are left alone.
// Changed goes out once, at the end, when all fields agree, and even if nothing differs.
void ProjectSettingsModel::Fill(const v1::Project& project, std::optional<v1::RepoScripts> scripts) {
  baseline_ = project;
  repo_scripts_ = std::move(scripts);
  base_branch_ = project.base_branch();
  workspace_default_ = project.workspace_default();
  agent_ = project.config().agent();
  // An unset value reads as false. UpdateRequest reads the baseline the same way, so the two must
  // change together.
  quick_create_ = project.config().has_quick_create() && project.config().quick_create();
  pr_polling_ = project.pr_polling();
  allow_fork_pull_requests_ = project.allow_fork_pull_requests();
  finished_reviews_ = Normalised(project.finished_reviews());
  config_source_ = project.config_source();
  copy_files_ = Joined(project.config().copy_files());
  base_from_repo_ = project.base_from_repo();
  workspace_default_from_repo_ = project.workspace_default_from_repo();
  // Reads repo_scripts_, which was assigned above. Without scripts the texts are empty; the
  // config's texts are not used as a fallback.
  if (config_source_ == v1::CONFIG_SOURCE_REPO) {
    setup_ = repo_scripts_ ? repo_scripts_->setup() : "";
    teardown_ = repo_scripts_ ? repo_scripts_->teardown() : "";
  } else {
    setup_ = project.config().setup();
    teardown_ = project.config().teardown();
  }
  Q_EMIT Changed();
}

// The early return compares with the current field, not with baseline_, so setting a value back to
// the saved one withdraws the edit: polling turned on and off again leaves nothing to send.
#define CORVANE_SETTER(Name, field, Type)            \
  void ProjectSettingsModel::Name(Type value) {      \
    if (field == value) return;                      \
    field = std::move(value);                        \
    Q_EMIT Changed();                                \
  }
CORVANE_SETTER(SetBaseBranch, base_branch_, std::string)
CORVANE_SETTER(SetWorkspaceDefault, workspace_default_, v1::WorkspaceKind)
CORVANE_SETTER(SetAgent, agent_, std::string)
CORVANE_SETTER(SetQuickCreate, quick_create_, bool)
CORVANE_SETTER(SetPrPolling, pr_polling_, bool)
CORVANE_SETTER(SetAllowForkPullRequests, allow_fork_pull_requests_, bool)
CORVANE_SETTER(SetFinishedReviews, finished_reviews_, v1::FinishedReviews)
CORVANE_SETTER(SetCopyFiles, copy_files_, std::string)
CORVANE_SETTER(SetSetup, setup_, std::string)
CORVANE_SETTER(SetTeardown, teardown_, std::string)
CORVANE_SETTER(SetSaving, saving_, bool)
CORVANE_SETTER(SetError, error_, std::optional<std::string>)
#undef CORVANE_SETTER

void ProjectSettingsModel::Show(const errs::Error& error) { SetError(vitrel::VisibleText::Escape(error.message())); }

// Asks the callback afresh on each call, so a project can vanish between two calls. A model built
// without a callback never counts as removed.
bool ProjectSettingsModel::Removed() const { return live_ && !live_().has_value(); }

std::vector<std::string> ProjectSettingsModel::Branches() const {
  std::vector<std::string> names = listed_branches_;
  names.push_back(baseline_.base_branch());
  // The saved base branch may be empty, as for a plain folder, and a listing may hold empty names
  // too.
  std::erase(names, std::string());
  std::vector<std::pair<std::string, std::string>> keyed;
  // Sorts on the composed (NFC) form but keeps the original spelling. The move is safe beside the
  // key because the pair takes the string only inside emplace_back, after the key has been
  // computed.
  for (std::string& name : names) {
    keyed.emplace_back(QString::fromStdString(name).normalized(QString::NormalizationForm_C).toStdString(),
                       std::move(name));
  }
  // UTF-8 byte order is code-point order.
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> sorted;
  for (auto& [key, name] : keyed) {
    // Duplicates are judged by the original spelling, so two names that differ only in Unicode
    // composition both stay, next to each other.
    if (std::find(sorted.begin(), sorted.end(), name) == sorted.end()) sorted.push_back(std::move(name));
  }
  return sorted;
}

std::optional<v1::UpdateProjectRequest> ProjectSettingsModel::UpdateRequest() const {
  v1::UpdateProjectRequest request;
  request.set_id(baseline_.id());
  bool changed = false;
  // A field pinned by the repository is skipped even if the form differs. An emptied branch name
  // still counts as an edit and is sent as an empty string.
  if (!base_from_repo_ && base_branch_ != baseline_.base_branch()) {
    request.set_base_branch(base_branch_);
    changed = true;
  }
  if (!workspace_default_from_repo_ && workspace_default_ != baseline_.workspace_default()) {
    request.set_workspace_default(workspace_default_);
    changed = true;
  }
  if (pr_polling_ != baseline_.pr_polling()) {
    request.set_pr_polling(pr_polling_);
    changed = true;
  }
  if (allow_fork_pull_requests_ != baseline_.allow_fork_pull_requests()) {
    request.set_allow_fork_pull_requests(allow_fork_pull_requests_);
    changed = true;
  }
  if (finished_reviews_ != Normalised(baseline_.finished_reviews())) {
    request.set_finished_reviews(finished_reviews_);
    changed = true;
  }
  // The config travels whole: changing only the agent also sends copy files, scripts and quick
  // create. Under the repository source, edits to these fields produce no request.
  if (config_source_ == v1::CONFIG_SOURCE_LOCAL) {
    v1::ProjectConfig config;
    for (std::string& entry : NormalisedCopyFiles(copy_files_)) config.add_copy_files(std::move(entry));
    config.set_setup(setup_);
    config.set_teardown(teardown_);
    config.set_agent(agent_);
    config.set_quick_create(quick_create_);
    const v1::ProjectConfig& was = baseline_.config();
    // The four-iterator std::equal also compares lengths, so dropping the last entry is a change.
    // Entries are compared after normalising, so "a\n\n  b \t" equals a saved {"a", "b"}.
    bool differs = !std::equal(config.copy_files().begin(), config.copy_files().end(), was.copy_files().begin(),
                               was.copy_files().end()) ||
                   config.setup() != was.setup() || config.teardown() != was.teardown() ||
                   config.agent() != was.agent() || quick_create_ != (was.has_quick_create() && was.quick_create());
    if (differs) {
      *request.mutable_config() = std::move(config);
      // Returns here because changed does not record config differences; fields set above go along
      // in the same request.
      return request;
    }
  }
  if (!changed) return std::nullopt;
  return request;
}

// Asks for the project first, since its answer decides whether branches are listed. If that fails,
// the form and loaded_ stay as they were and the future still finishes, with the reason in
// error().
QFuture<void> ProjectSettingsModel::Load(state::ProjectSettingsCommands* commands) {
  SetError(std::nullopt);
  auto done = Started<void>();
  QPointer<ProjectSettingsModel> self(this);
  OnReply(commands->GetProject(baseline_.id()), [self, commands, done](errs::Result<v1::Project> project) {
    if (!self) return Finish(done);
    if (!project.ok()) {
      self->Show(project.error());
      return Finish(done);
    }
    self->Fill(*project, project->has_repo_scripts() ? std::optional(project->repo_scripts()) : std::nullopt);
    self->loaded_ = true;
    Q_EMIT self->Changed();
    // Agents and branches run at the same time; the agents' answer is
    // applied last, so its failure text wins.
    auto agents = std::make_shared<std::optional<errs::Result<v1::ListAgentsResponse>>>();
    // Answers still due. It has its final value before either call goes out, so an early first
    // answer cannot bring it to zero while the second call is yet to be made.
    auto pending = std::make_shared<int>(project->is_git() ? 2 : 1);
    // Runs once, when the count reaches zero. The agents' answer is among those counted, so the
    // optional is filled by then. On failure the earlier agent list stays.
    auto apply_agents = [self, agents, done] {
      if (self) {
        if ((*agents)->ok()) {
          std::vector<std::string> names;
          for (const v1::AgentInfo& agent : (**agents)->agents()) names.push_back(agent.name());
          if (names != self->agents_) {
            self->agents_ = std::move(names);
            Q_EMIT self->Changed();
          }
        } else {
          self->Show((*agents)->error());
        }
      }
      Finish(done);
    };
    OnReply(commands->ListAgents(), [agents, pending, apply_agents](errs::Result<v1::ListAgentsResponse> answer) {
      *agents = std::move(answer);
      if (--*pending == 0) apply_agents();
    });
    // For a plain folder the agents' answer alone finishes the future.
    if (!project->is_git()) return;
    OnReply(commands->ListBranches(project->id()),
            [self, pending, apply_agents](errs::Result<v1::ListBranchesResponse> branches) {
              if (self) {
                if (branches.ok()) {
                  // Cleared only on success, so a failed listing keeps the earlier names.
                  // Duplicates between local and remote are left for Branches to remove.
                  self->listed_branches_.clear();
                  for (const v1::Branch& b : branches->local()) self->listed_branches_.push_back(b.name());
                  for (const v1::Branch& b : branches->remote()) self->listed_branches_.push_back(b.name());
                  Q_EMIT self->Changed();
                } else {
                  self->Show(branches.error());
                }
              }
              // Counts down even when the model is gone; otherwise the future would never finish.
              if (--*pending == 0) apply_agents();
            });
  });
  return done->future();
}

QFuture<bool> ProjectSettingsModel::Save(state::ProjectSettingsCommands* commands) {
  std::optional<v1::UpdateProjectRequest> request = UpdateRequest();
  // Each refusal gives an already finished future holding false, so callers need no separate path.
  if (!loaded_ || saving_ || Removed() || !request) return QtFuture::makeReadyFuture(false);
  SetSaving(true);
  SetError(std::nullopt);
  auto done = Started<bool>();
  QPointer<ProjectSettingsModel> self(this);
  OnReply(commands->UpdateProject(std::move(*request)), [self, done](errs::Result<v1::Project> project) {
    bool saved = false;
    if (self) {
      if (project.ok()) {
        // Passes on the scripts already shown, not any in the answer, so a later Approve still
        // sends the digests the user saw. On failure Fill is not called and the edits stay.
        self->Fill(*project, self->repo_scripts_);
        saved = true;
      } else {
        self->Show(project.error());
      }
      // Released before the promise finishes, so whoever waits on the future finds the model free
      // for the next call.
      self->SetSaving(false);
    }
    done->addResult(saved);
    done->finish();
  });
  return done->future();
}

QFuture<void> ProjectSettingsModel::SwitchSource(v1::ConfigSource source, state::ProjectSettingsCommands* commands) {
  // A switch ends in Fill, which would overwrite unsaved edits, so they block it.
  if (!loaded_ || HasChanges() || saving_ || Removed() || source == config_source_) return ReadyVoid();
  SetSaving(true);
  SetError(std::nullopt);
  auto done = Started<void>();
  QPointer<ProjectSettingsModel> self(this);
  v1::UpdateProjectRequest request;
  request.set_id(baseline_.id());
  request.set_config_source(source);
  OnReply(commands->UpdateProject(std::move(request)), [self, commands, done](errs::Result<v1::Project> updated) {
    if (!self) return Finish(done);
    if (!updated.ok()) {
      self->Show(updated.error());
      self->SetSaving(false);
      return Finish(done);
    }
    // A second read follows the update to fetch the scripts that belong to the new source. saving_
    // stays true across both calls.
    OnReply(commands->GetProject(self->baseline_.id()),
            [self, done, updated = *updated](errs::Result<v1::Project> project) {
              if (self) {
                if (project.ok()) {
                  self->Fill(*project,
                             project->has_repo_scripts() ? std::optional(project->repo_scripts()) : std::nullopt);
                } else {
                  // The daemon has already switched, so the form must show the new source even
                  // though the second read failed. With no scripts held, Approve does nothing.
                  self->Fill(updated, std::nullopt);
                  self->Show(project.error());
                }
                self->SetSaving(false);
              }
              Finish(done);
            });
  });
  return done->future();
}

QFuture<void> ProjectSettingsModel::Approve(state::ProjectSettingsCommands* commands) {
  // No check of loaded_ is needed: scripts are only ever held after a successful Load.
  if (!repo_scripts_ || saving_ || Removed()) return ReadyVoid();
  // A copy, because a Load may replace repo_scripts_ while the call runs; the answer must be
  // compared with the digests that were sent.
  v1::RepoScripts shown = *repo_scripts_;
  SetSaving(true);
  SetError(std::nullopt);
  auto done = Started<void>();
  QPointer<ProjectSettingsModel> self(this);
  OnReply(commands->ApproveScripts(baseline_.id(), shown.setup_sha256(), shown.teardown_sha256()),
          [self, done, shown](errs::Result<v1::Project> project) {
            if (!self) return Finish(done);
            if (project.ok()) {
              const v1::RepoScripts& answer = project->repo_scripts();
              // One differing digest is enough. Dropping the scripts and their texts also makes a
              // further Approve do nothing until they are read again.
              if (answer.setup_sha256() != shown.setup_sha256() ||
                  answer.teardown_sha256() != shown.teardown_sha256()) {
                self->repo_scripts_.reset();
                self->setup_.clear();
                self->teardown_.clear();
                Q_EMIT self->Changed();
                self->SetError(kScriptsChanged);
              } else {
                // Approval flag and digests come from the answer, texts and paths from the copy
                // shown, as the answer may lack them. Fill is not used, so unsaved edits survive
                // an approval.
                v1::RepoScripts approved = answer;
                approved.set_setup(shown.setup());
                approved.set_teardown(shown.teardown());
                approved.set_setup_path(shown.setup_path());
                approved.set_teardown_path(shown.teardown_path());
                self->repo_scripts_ = std::move(approved);
                Q_EMIT self->Changed();
              }
            } else {
              const auto* daemon = errs::Detail<state::DaemonError>(project.error());
              // The detail may be absent, hence the null check. A refusal gets the fixed text in
              // place of the daemon's message; in both cases the scripts stay.
              if (daemon && daemon->kind == state::DaemonError::Kind::kRefused) {
                self->SetError(kScriptsRefused);
              } else {
                self->Show(project.error());
              }
            }
            self->SetSaving(false);
            Finish(done);
          });
  return done->future();
}

std::string ProjectSettingsModel::SetupSummary(const v1::Project& project) {
  if (project.config_source() == v1::CONFIG_SOURCE_REPO) return "Setup: from repo";
  const std::string& s = project.config().setup();
  if (s.empty()) return "Setup: none";
  // Line breaks plus one, less one if the text ends in a break: "a\nb" gives 1 + 1 = 2, "a\n\n"
  // gives 2 + 1 - 1 = 2. The empty text has returned above, so back() is valid.
  size_t n = std::count(s.begin(), s.end(), '\n') + 1;
  if (s.back() == '\n') --n;
  if (n == 1) return "Setup: 1 line";
  return "Setup: " + std::to_string(n) + " lines";
}

std::vector<std::string> ProjectSettingsModel::NormalisedCopyFiles(const std::string& text) {
  std::vector<std::string> entries;
  QString all = QString::fromStdString(text);
  qsizetype start = 0;
  // Runs one step past the end so that a last line without a break is taken too; the size test
  // comes first and keeps that index from being read. For " a\nb", i = 2 yields "a" and sets start
  // to 3, and i = 4 yields "b".
  for (qsizetype i = 0; i <= all.size(); ++i) {
    if (i < all.size() && !IsLineBreak(all[i])) continue;
    qsizetype from = start, to = i;
    while (from < to && IsBlank(all[from])) ++from;
    while (to > from && IsBlank(all[to - 1])) --to;
    // Blank lines vanish here; repeated entries are kept.
    if (to > from) entries.push_back(all.mid(from, to - from).toStdString());
    start = i + 1;
  }
  return entries;
}

}  // namespace corvane::sheets
