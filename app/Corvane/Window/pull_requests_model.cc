/*
 * Keeps a project's last pull-request answer and decides what the list shows and offers. Load and
 * Reload pass a gate of flags into Fetch, whose callbacks store an answer or a failure and hand
 * over to Ended; that announces the change and then either finishes the caller's promise or starts
 * the follow-up load. The action, menu, selection and age functions are static and work on their
 * arguments alone. PullRequestLists maps each project to its model and passes every model's
 * Changed on as its own.
 */
#include "app/Corvane/Window/pull_requests_model.h"

#include <QPointer>
#include <algorithm>

#include "app/Vitrel/Core/visible_text.h"

namespace corvane::window {

namespace v1 = corvane::v1;
using Kind = PullRequestsModel::Action::Kind;

namespace {

// Shared because QPromise can only be moved, while both callbacks in Fetch need to finish the same
// one.
std::shared_ptr<QPromise<void>> Started() {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  return promise;
}

}  // namespace

PullRequestsModel::PullRequestsModel(QObject* parent) : QObject(parent) {}

void PullRequestsModel::SetSegment(Segment segment) {
  if (segment == segment_) return;
  segment_ = segment;
  Q_EMIT Changed();
}

void PullRequestsModel::SetSelected(std::optional<uint64_t> number) {
  if (number == selected_) return;
  selected_ = number;
  Q_EMIT Changed();
}

QFuture<void> PullRequestsModel::Load(const std::string& project, bool refresh, state::ForgeCommands* commands) {
  if (loading_) return QtFuture::makeReadyFuture();
  if (!refresh && attempted_) return QtFuture::makeReadyFuture();
  // Both flags are set before Changed goes out, so a listener that calls Load from its slot is
  // dropped instead of sending a second request.
  attempted_ = true;
  loading_ = true;
  Q_EMIT Changed();
  auto done = Started();
  Fetch(project, refresh, commands, done);
  return done->future();
}

QFuture<void> PullRequestsModel::Reload(const std::string& project, state::ForgeCommands* commands) {
  if (loading_) {
    // Further calls set the same flag again, which is how three reloads become one. The ready
    // future returned here says nothing about the follow-up; only the future of the running Load
    // waits for it.
    reload_pending_ = true;
    return QtFuture::makeReadyFuture();
  }
  // Clearing this lets Load through its gate with refresh still false.
  attempted_ = false;
  return Load(project, false, commands);
}

void PullRequestsModel::Fetch(const std::string& project, bool refresh, state::ForgeCommands* commands,
                              std::shared_ptr<QPromise<void>> done) {
  // The model may be destroyed while the request runs. The callbacks then touch nothing of it but
  // still finish the promise, so whoever waits is released.
  QPointer<PullRequestsModel> self(this);
  commands->ListPullRequests(project, refresh)
      .then([self, project, commands, done](errs::Result<v1::ListPullRequestsResponse> answer) {
        if (!self) return done->finish();
        if (answer.ok()) {
          // The bytes: the message has no maps, and comparing them is
          // many times quicker than comparing field by field.
          if (!self->response_ || self->response_->SerializeAsString() != answer->SerializeAsString()) {
            self->response_ = std::move(*answer);
            ++self->response_version_;
          }
          // An equal answer also clears the failure, since the request did succeed.
          self->failure_.reset();
        } else {
          // response_ is left alone, so the old rows stay available beside the new failure.
          self->failure_ = vitrel::VisibleText::Escape(answer.error().message());
        }
        self->Ended(project, commands, done);
      })
      .onCanceled([self, project, commands, done] {
        // Given up: no failure shown, and the next appearance loads again.
        if (!self) return done->finish();
        self->attempted_ = false;
        self->Ended(project, commands, done);
      });
}

void PullRequestsModel::Ended(const std::string& project, state::ForgeCommands* commands,
                              std::shared_ptr<QPromise<void>> done) {
  loading_ = false;
  Q_EMIT Changed();
  if (!reload_pending_) return done->finish();
  reload_pending_ = false;
  attempted_ = false;
  // The first caller's promise is handed on and finishes only after the follow-up. A reload asked
  // for during that follow-up sets the flag again and lengthens the chain in the same way.
  Load(project, false, commands).then([done] { done->finish(); });
}

// Returns copies, so the rows outlive a later answer that replaces response_. No answer yet and an
// answer without the segment both give an empty list.
std::vector<v1::ProjectPullRequest> PullRequestsModel::Rows() const {
  if (!response_) return {};
  const v1::PullRequestSegment* shown = nullptr;
  switch (segment_) {
    case Segment::kReviewRequested:
      if (response_->has_review_requested()) shown = &response_->review_requested();
      break;
    case Segment::kMine:
      if (response_->has_mine()) shown = &response_->mine();
      break;
    case Segment::kAllOpen:
      if (response_->has_all_open()) shown = &response_->all_open();
      break;
  }
  if (!shown) return {};
  return {shown->items().begin(), shown->items().end()};
}

// The order here is the menu order. An existing workspace outranks everything else, even
// can_create. For example, a creatable pull request that is no fork, seen on the checkout, gives
// review, new workspace, check out here, GitHub, copy branch.
std::vector<PullRequestsModel::Action> PullRequestsModel::Actions(const v1::ProjectPullRequest& pr, bool on_checkout,
                                                                  const std::string& checkout_blocked) {
  if (!pr.workspace_id().empty()) return {{Kind::kJump, std::nullopt, pr.workspace_id()}, {Kind::kOpenOnGitHub}};
  if (!pr.can_create()) return {{Kind::kOpenOnGitHub}, {Kind::kCopyLink}};
  std::vector<Action> actions = {{Kind::kReview}, {Kind::kOpenInNewWorkspace}};
  if (on_checkout) {
    // A blocked checkout stays in the list with its raw reason; Menu escapes it for display.
    actions.push_back(
        {Kind::kCheckOutHere, checkout_blocked.empty() ? std::nullopt : std::optional(checkout_blocked), {}});
  }
  actions.push_back({Kind::kOpenOnGitHub});
  actions.push_back({pr.fork() ? Kind::kCopyLink : Kind::kCopyBranch});
  return actions;
}

std::optional<PullRequestsModel::Action> PullRequestsModel::Primary(const std::vector<Action>& actions) {
  for (const Action& action : actions) {
    if (action.kind == Kind::kReview || action.kind == Kind::kJump) return action;
  }
  return std::nullopt;
}

std::vector<PullRequestsModel::MenuEntry> PullRequestsModel::Menu(const v1::ProjectPullRequest& pr,
                                                                  const std::vector<Action>& actions) {
  std::vector<MenuEntry> menu;
  for (const Action& action : actions) {
    menu.push_back({action, {}});
    if (action.kind == Kind::kCheckOutHere && action.blocked) {
      menu.push_back({std::nullopt, vitrel::VisibleText::Escape(*action.blocked)});
    }
  }
  // The reason is shown only when it explains missing actions; with a workspace to jump to it is
  // left out.
  if (pr.workspace_id().empty() && !pr.can_create() && !pr.blocked_reason().empty()) {
    menu.push_back({std::nullopt, vitrel::VisibleText::Escape(pr.blocked_reason())});
  }
  return menu;
}

std::optional<uint64_t> PullRequestsModel::Moved(std::optional<uint64_t> current, int step,
                                                 const std::vector<uint64_t>& numbers) {
  if (numbers.empty()) return std::nullopt;
  auto at = current ? std::find(numbers.begin(), numbers.end(), *current) : numbers.end();
  // A selection that is not among the rows counts as none: with rows 5, 7, 9 and current 8, a step
  // of +1 gives 5 and -1 gives 9.
  if (at == numbers.end()) return step > 0 ? numbers.front() : numbers.back();
  // Signed arithmetic lets index 0 with step -1 reach -1 before it is clamped back to 0, so the
  // ends hold instead of wrapping round.
  long index = std::clamp<long>((at - numbers.begin()) + step, 0, static_cast<long>(numbers.size()) - 1);
  return numbers[index];
}

std::string PullRequestsModel::AgeText(const QDateTime& loaded, const QDateTime& now) {
  // A load time ahead of now, as when clocks differ, counts as zero seconds. Divisions round down:
  // 7199 s is still 1 h.
  int64_t s = std::max<int64_t>(0, loaded.msecsTo(now) / 1000);
  if (s < 60) return "Loaded just now";
  if (s < 3600) return "Loaded " + std::to_string(s / 60) + " min ago";
  if (s < 86400) return "Loaded " + std::to_string(s / 3600) + " h ago";
  if (s < 172800) return "Loaded 1 day ago";
  return "Loaded " + std::to_string(s / 86400) + " days ago";
}

PullRequestsModel* PullRequestLists::ModelFor(const std::string& project) {
  auto it = models_.find(project);
  if (it != models_.end()) return it->second.get();
  auto model = std::make_unique<PullRequestsModel>();
  connect(model.get(), &PullRequestsModel::Changed, this, &PullRequestLists::Changed);
  PullRequestsModel* added = model.get();
  models_.emplace(project, std::move(model));
  // Sent after the insert, so a listener that calls ModelFor for the same project finds this model
  // instead of making another.
  Q_EMIT Changed();
  return added;
}

std::optional<uint32_t> PullRequestLists::ReviewCount(const std::string& project) const {
  auto it = models_.find(project);
  if (it == models_.end() || !it->second->response()) return std::nullopt;
  // An answer without this segment counts as 0 through the protobuf default, while no answer at
  // all gives nullopt above.
  return it->second->response()->review_requested().total();
}

std::optional<std::string> PullRequestLists::ReviewsText(const std::string& project) const {
  std::optional<uint32_t> count = ReviewCount(project);
  if (!count || *count == 0) return std::nullopt;
  if (*count == 1) return "1 review";
  return std::to_string(*count) + " reviews";
}

}  // namespace corvane::window
