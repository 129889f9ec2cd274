// PullRequestsModel: the state of one project's pull-request list (segment,
// the daemon's last answer, the running request, the last failure, the
// selection) and the pure rules of the list: the actions a pull request
// offers, the primary one, a row's menu, arrow-key moves and the age line.
// PullRequestLists holds one model per project for the main window, the
// inspector's list and the sidebar's project headers.
//
//   PullRequestsModel* m = lists.ModelFor(project);
//   m->Load(project, false, &commands);      // skipped once attempted
//   m->Reload(project, &commands);           // folded into one more load
//   for (const auto& pr : m->Rows()) ...
//
// Main thread only. At most one request per model runs at a time; reloads
// asked for meanwhile become exactly one further load.
#ifndef CORVANE_WINDOW_PULL_REQUESTS_MODEL_H_
#define CORVANE_WINDOW_PULL_REQUESTS_MODEL_H_

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/State/forge_commands.h"
#include "corvane/v1/forge.pb.h"

namespace corvane::window {

class PullRequestsModel : public QObject {
  Q_OBJECT

 public:
  enum class Segment { kReviewRequested, kMine, kAllOpen };

  struct Action {
    enum class Kind { kReview, kOpenInNewWorkspace, kCheckOutHere, kOpenOnGitHub, kCopyBranch, kCopyLink, kJump };
    Action(Kind kind, std::optional<std::string> blocked = std::nullopt, std::string workspace = "")
        : kind(kind), blocked(std::move(blocked)), workspace(std::move(workspace)) {}
    Kind kind;
    std::optional<std::string> blocked;  // kCheckOutHere: why it cannot be done now
    std::string workspace;               // kJump
    friend bool operator==(const Action&, const Action&) = default;
  };

  // An item that performs an action, or a line of explanation.
  struct MenuEntry {
    std::optional<Action> action;
    std::string note;  // when action is absent; escaped
    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
  };

  explicit PullRequestsModel(QObject* parent = nullptr);

  Segment segment() const { return segment_; }
  void SetSegment(Segment segment);
  const std::optional<corvane::v1::ListPullRequestsResponse>& response() const { return response_; }
  // Grows whenever response() changes; an equal answer leaves it.
  uint64_t response_version() const { return response_version_; }
  bool loading() const { return loading_; }
  const std::optional<std::string>& failure() const { return failure_; }
  const std::optional<uint64_t>& selected() const { return selected_; }
  void SetSelected(std::optional<uint64_t> number);

  // Dropped while a load runs; without refresh also once a load has been
  // attempted. Ends after any follow-up load. Never fails.
  QFuture<void> Load(const std::string& project, bool refresh, state::ForgeCommands* commands);
  // Loads afresh, or marks one more load when a load is running.
  QFuture<void> Reload(const std::string& project, state::ForgeCommands* commands);
  // The items of the current segment.
  std::vector<corvane::v1::ProjectPullRequest> Rows() const;

  // on_checkout: the inspected workspace is the project's own checkout.
  static std::vector<Action> Actions(const corvane::v1::ProjectPullRequest& pr, bool on_checkout,
                                     const std::string& checkout_blocked);
  static std::optional<Action> Primary(const std::vector<Action>& actions);
  static std::vector<MenuEntry> Menu(const corvane::v1::ProjectPullRequest& pr, const std::vector<Action>& actions);
  // The selection after an arrow key (step -1 or +1), held to the rows.
  static std::optional<uint64_t> Moved(std::optional<uint64_t> current, int step, const std::vector<uint64_t>& numbers);
  // "Loaded just now", "Loaded 5 min ago", "Loaded 1 day ago".
  static std::string AgeText(const QDateTime& loaded, const QDateTime& now);

 Q_SIGNALS:
  void Changed();

 private:
  void Fetch(const std::string& project, bool refresh, state::ForgeCommands* commands,
             std::shared_ptr<QPromise<void>> done);
  void Ended(const std::string& project, state::ForgeCommands* commands, std::shared_ptr<QPromise<void>> done);

  Segment segment_ = Segment::kReviewRequested;
  std::optional<corvane::v1::ListPullRequestsResponse> response_;
  uint64_t response_version_ = 0;
  bool loading_ = false;
  std::optional<std::string> failure_;
  std::optional<uint64_t> selected_;
  bool attempted_ = false;
  bool reload_pending_ = false;
};

class PullRequestLists : public QObject {
  Q_OBJECT

 public:
  explicit PullRequestLists(QObject* parent = nullptr) : QObject(parent) {}

  // Created on first use; never removed.
  PullRequestsModel* ModelFor(const std::string& project);
  // The review_requested total of the project's last answer; never creates
  // a model.
  std::optional<uint32_t> ReviewCount(const std::string& project) const;
  // "1 review", "12 reviews"; none for no answer or no reviews.
  std::optional<std::string> ReviewsText(const std::string& project) const;

 Q_SIGNALS:
  // A model was added, or one of them changed.
  void Changed();

 private:
  std::map<std::string, std::unique_ptr<PullRequestsModel>> models_;
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_PULL_REQUESTS_MODEL_H_
