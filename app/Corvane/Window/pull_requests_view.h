// PullRequestsView: a project's open pull requests in the inspector: the
// header with Refresh, the segment picker, the rows, "No pull requests",
// the red failure line and the age of the list (redrawn every minute). It
// loads when shown, reloads when the project's workspaces change, moves the
// selection with the arrow keys and runs the primary action on Return.
// Actions go to the main window's handlers, the clipboard (raw text) or the
// URL opener (https links on the forge host only).
//
//   PullRequestsView::Inputs in{&lists, id, name, &state, &commands, on_checkout, host};
//   auto* view = new PullRequestsView(in, handlers);
//
// Main thread only. The list's state lives in its PullRequestsModel, which
// outlives the view.
#ifndef CORVANE_WINDOW_PULL_REQUESTS_VIEW_H_
#define CORVANE_WINDOW_PULL_REQUESTS_VIEW_H_

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/forge_commands.h"
#include "app/Corvane/Window/pull_request_row.h"
#include "app/Corvane/Window/pull_requests_model.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvane::window {

class PullRequestSegments;

struct PullRequestHandlers {
  std::function<void(const corvane::v1::ProjectPullRequest&, const std::string& project)> review;
  std::function<void(const corvane::v1::ProjectPullRequest&, const std::string& project)> open;
  std::function<void(const corvane::v1::ProjectPullRequest&, const std::string& project)> check_out;
  std::function<void(const std::string& workspace)> jump;
};

class PullRequestsView : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    PullRequestLists* lists = nullptr;
    std::string project;
    std::string project_name;  // raw
    const state::DaemonState* state = nullptr;
    state::ForgeCommands* commands = nullptr;
    bool on_checkout = false;
    std::string host;  // for pull requests that carry none
    QScrollArea* scroll = nullptr;
  };

  // Everything in inputs must outlive the view.
  PullRequestsView(Inputs inputs, PullRequestHandlers handlers, QWidget* parent = nullptr);

  // Seams: the clipboard and the URL opener (the system's by default), and
  // the clock of the age line.
  std::function<void(const std::string&)> copy;
  std::function<void(const QUrl&)> open_url;
  std::function<QDateTime()> now;

  // Carries out an action on a pull request of the list.
  void Perform(const PullRequestsModel::Action& action, const corvane::v1::ProjectPullRequest& pr);
  // The web page of a pull request, when it is https on the forge host.
  std::optional<QUrl> GitHubUrl(const corvane::v1::ProjectPullRequest& pr) const;
  // The name to show for a workspace id (the id when unknown).
  std::string WorkspaceName(const std::string& id) const;
  // A line per workspace of the project: id, branch, archived.
  std::string WorkspaceKey() const;

  // Brings the view up to date now rather than at the next turn.
  void Sync();
  QPushButton* refresh_button() const { return refresh_; }
  const std::vector<PullRequestRow*>& rows() const { return rows_; }
  QWidget* list() const { return list_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What the list below the header was built from.
  struct Drawn {
    bool answered = false;
    uint64_t response_version = 0;
    std::optional<std::string> failure;
    PullRequestsModel::Segment segment = PullRequestsModel::Segment::kReviewRequested;
    std::optional<uint64_t> selected;
    std::string workspace_names;  // those the rows show
    friend bool operator==(const Drawn&, const Drawn&) = default;
  };

  PullRequestsModel* Model() const;
  void Schedule();
  void Build();
  void SetAge();
  QLabel* ErrorLine(const QString& text);

  Inputs in_;
  PullRequestHandlers handlers_;
  QLabel* spinner_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* content_layout_ = nullptr;
  QWidget* list_ = nullptr;
  QLabel* age_ = nullptr;
  std::vector<PullRequestRow*> rows_;
  std::string workspace_key_;
  // A change that leaves all of it equal (a reload's start and its equal
  // answer) only updates the header.
  std::optional<Drawn> drawn_;
  bool scheduled_ = false;
  bool shown_once_ = false;
  QTimer age_timer_;
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_PULL_REQUESTS_VIEW_H_
