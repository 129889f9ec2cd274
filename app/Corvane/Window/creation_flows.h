// The main window's creation flows: which project a New Workspace goes
// to, whether it gets the new-workspace sheet, a quick create without a
// sheet, or the new-session sheet on a folder's checkout; one sheet on the
// window at a time, with creation sheets waiting in a queue for the window
// to become free; the hand-over of a running creation when its sheet
// closes; selecting the new worktree as soon as the mirror shows it
// (unless the user moved on); and the outcome alerts.
//
//   auto* flows = new CreationFlows(&window, &state, &commands);  // owned by the window
//   flows->NewWorkspace(std::nullopt, /*sheet=*/false);
//
// It plugs itself into the window's seams (new_workspace,
// new_agent_session, sheet_up). Sheets and alerts are window-modal dialogs
// opened with open(); every end of one shows the next waiting sheet. Main
// thread only; state and commands outlive it.
#ifndef CORVANE_WINDOW_CREATION_FLOWS_H_
#define CORVANE_WINDOW_CREATION_FLOWS_H_

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Corvane/Settings/notifications_model.h"
#include "app/Corvane/Sheets/creation_model.h"
#include "app/Corvane/Sheets/sheet_host.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/Window/main_window_controller.h"

namespace corvane::window {

class CreationFlows : public QObject {
  Q_OBJECT

 public:
  static constexpr int kSetupOutputShown = 2000;

  // The new worktree a handed-over creation makes: its project, the
  // previewed name, and the workspaces there were before.
  struct PendingWorkspace {
    std::string project;
    std::string slug;
    std::set<std::string> existing;
    bool operator==(const PendingWorkspace&) const = default;
    std::optional<std::string> Match(const state::DaemonState::Map<corvane::v1::Workspace>& workspaces) const;
  };

  CreationFlows(MainWindowController* window, state::DaemonState* state, state::DaemonCommands* commands);

  // New Workspace in a project (or the selected or first one); sheet: the
  // sheet always, never a quick create.
  void NewWorkspace(const std::optional<std::string>& project, bool sheet);
  void NewAgentSession();
  void NewSessionInCheckout(const corvane::v1::Project& project);
  void QuickCreate(const corvane::v1::Project& project, std::optional<corvane::v1::ProjectPullRequest> pull_request);
  void PresentWorkspaceSheet(std::shared_ptr<sheets::CreationModel> model, bool load);
  void PresentSessionSheet(const std::string& workspace);
  void PresentWhenFree(std::shared_ptr<sheets::CreationModel> model);
  void PresentWaitingSheet();
  void FinishInBackground(std::shared_ptr<sheets::CreationModel> model);
  // A plain alert: the title, and the message with its lines made visible.
  void ShowMessage(const QString& title, const std::string& message);
  // "Setup failed in " and the workspace's display name.
  static QString SetupFailedTitle(const corvane::v1::Workspace& workspace);
  // The last kSetupOutputShown characters, made visible.
  static QString SetupOutputShown(const std::string& output);

  // The first-run sheet; "Add Project…", "Skip", "Continue" and Escape set
  // "WelcomeSeen", and after "Add Project…" the folder chooser opens once
  // the sheet has gone.
  void PresentWelcome(settings::NotificationsModel* notifications, QSettings* settings);

  std::optional<corvane::v1::Project> SelectedOrFirstProject() const;
  sheets::SheetHost& sheets() { return host_; }
  const std::set<std::string>& quick_creating() const { return quick_creating_; }
  size_t waiting() const { return waiting_.size(); }
  // The alert up now, if any.
  QMessageBox* alert() const { return alert_; }

  // The system beep; QApplication::beep when empty.
  std::function<void()> beep;
  // Opens the project settings sheet; false when it could not. Empty: none.
  std::function<bool(const std::string& project, std::function<void()> when_closed)> project_settings;

 private:
  struct Pending {
    const sheets::CreationModel* model;
    PendingWorkspace workspace;
    std::optional<std::string> before;
  };

  bool Free() const;
  std::optional<corvane::v1::Project> TargetProject();
  std::vector<corvane::v1::Project> GitProjects() const;
  void FollowPendingSelection();
  // The selection moves to workspace only when it is still where it was.
  bool SelectionAllows(const std::string& workspace, const std::optional<std::string>& before) const;
  void Finish(const sheets::CreationModel::Outcome& outcome, std::shared_ptr<sheets::CreationModel> model,
              std::optional<std::string> before);
  void ShowCreated(const std::string& workspace, const std::optional<std::string>& session,
                   const std::optional<std::string>& before);
  void ShowSetupFailure(const corvane::v1::Workspace& workspace, std::shared_ptr<sheets::CreationModel> model);
  // Shows a window-modal alert; answer gets the clicked button.
  void ShowAlert(QMessageBox* box, std::function<void(QAbstractButton*)> answer);
  void Beep();
  void SheetEnded();

  QPointer<MainWindowController> window_;
  state::DaemonState* state_;
  state::DaemonCommands* commands_;
  sheets::SheetHost host_;
  std::set<std::string> quick_creating_;
  std::optional<Pending> pending_;
  bool following_ = false;
  std::deque<std::shared_ptr<sheets::CreationModel>> waiting_;
  std::shared_ptr<sheets::CreationModel> editing_setup_;
  // Creations followed after their sheet closed, kept until their outcome.
  std::vector<std::shared_ptr<sheets::CreationModel>> followed_;
  QPointer<QMessageBox> alert_;
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_CREATION_FLOWS_H_
