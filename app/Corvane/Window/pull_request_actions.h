// PullRequestActions: what the main window does for a pull request of a
// project's list: review it in the new-workspace sheet, open it in a new
// workspace at once, switch the project's own checkout to it after asking,
// or jump to the workspace that holds it (unarchiving that first). It also
// gives the inspector its pull-request list.
//
//   auto* actions = new PullRequestActions(&window, flows, &state, &commands);
//   actions->Install();   // the inspector's list, with these handlers
//
// Every action starts only while the window is free. Main thread only;
// owned by the window; state and commands outlive it.
#ifndef CORVANE_WINDOW_PULL_REQUEST_ACTIONS_H_
#define CORVANE_WINDOW_PULL_REQUEST_ACTIONS_H_

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <string>

#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/Window/creation_flows.h"
#include "app/Corvane/Window/main_window_controller.h"
#include "app/Corvane/Window/pull_requests_view.h"

namespace corvane::window {

class PullRequestActions : public QObject {
  Q_OBJECT

 public:
  PullRequestActions(MainWindowController* window, CreationFlows* flows, state::DaemonState* state,
                     state::DaemonCommands* commands);

  void Review(const corvane::v1::ProjectPullRequest& pr, const std::string& project);
  void Open(const corvane::v1::ProjectPullRequest& pr, const std::string& project);
  void CheckOut(const corvane::v1::ProjectPullRequest& pr, const std::string& project);
  void Jump(const std::string& workspace);

  PullRequestHandlers Handlers();
  // Has the inspector build its pull-request lists with these handlers.
  void Install();

  // "Switch app from main to feature?" ("a detached HEAD" for an empty
  // current branch), "Nothing is stashed, forced or pushed.", Switch, Cancel.
  static QMessageBox* CheckOutQuestion(const std::string& project, const std::string& from, const std::string& to,
                                       QWidget* parent);
  // The question up now, if any.
  QMessageBox* question() const { return question_; }

 private:
  std::optional<corvane::v1::Project> GitProject(const std::string& project) const;
  void Reveal(const std::string& workspace);
  void Reload(const std::string& project);

  QPointer<MainWindowController> window_;
  CreationFlows* flows_;
  state::DaemonState* state_;
  state::DaemonCommands* commands_;
  QPointer<QMessageBox> question_;
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_PULL_REQUEST_ACTIONS_H_
