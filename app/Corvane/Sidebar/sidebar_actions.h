// SidebarActions: what the sidebar asks the daemon to change: pin, archive
// and unarchive, delete a workspace; add, move and remove projects. Each
// action asks the user first where it must (an alert through the window's
// seam), makes its daemon calls and reports a failure once, logged in the
// application's category and then shown. No row changes here: the daemon's
// events update the mirror and the sidebar follows; the selection moves
// through the controller.
//
//   SidebarActions actions(controller, state, commands, seams);
//   actions.ToggleArchived(workspace);     // may offer "Kill Sessions and Archive"
//   bool accepted = actions.AddDropped(urls);
//
// Seams stand for the main window: alerts (a window-modal QMessageBox in
// the app, a recorder in tests), the clipboard and the system beep. Every
// action returns at once; its steps run on the main thread as each reply
// comes. Main thread only.
#ifndef CORVANE_SIDEBAR_SIDEBAR_ACTIONS_H_
#define CORVANE_SIDEBAR_SIDEBAR_ACTIONS_H_

#include <QFuture>
#include <QList>
#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/State/daemon_commands.h"
#include "corvane/v1/project.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::state {
class DaemonState;
}

namespace corvane::sidebar {

class SidebarController;

// An alert as the window shows it; texts are ready to show.
struct Alert {
  std::string title;
  std::string info;
  std::vector<std::string> buttons;  // in order; none: the single default button
  std::optional<size_t> destructive;  // the button shown as destructive

  bool operator==(const Alert&) const = default;
};

// The rename alert: a text field under the texts.
struct TitlePrompt {
  std::string title;
  std::string info;
  std::string text;         // the field's text at first
  std::string placeholder;  // shown while it is empty

  bool operator==(const TitlePrompt&) const = default;
};

struct ActionSeams {
  // Shows the alert and resolves with the index of the button pressed.
  // Null while there is no main window: workspace alerts are then skipped
  // (their failures only logged).
  std::function<QFuture<int>(const Alert&)> present;
  // The rename alert with "Rename" and "Cancel": the text entered, none
  // when cancelled.
  std::function<QFuture<std::optional<std::string>>(const TitlePrompt&)> ask_title;
  // The folder chooser ("Add Project"): the chosen folder, none when
  // cancelled.
  std::function<QFuture<std::optional<std::string>>()> choose_folder;
  // Whether a sheet or modal window is up, when project actions stay away.
  std::function<bool()> busy;
  std::function<void(const std::string&)> copy;
  std::function<void()> beep;
};

class SidebarActions : public QObject {
  Q_OBJECT

 public:
  // All must outlive the actions.
  SidebarActions(SidebarController& controller, const corvane::state::DaemonState& state,
                 corvane::state::DaemonCommands& commands, ActionSeams seams, QObject* parent = nullptr);

  void TogglePin(const corvane::v1::Workspace& workspace);
  // Unarchives an archived workspace; else archives it, offering to kill
  // its live sessions first when the daemon refuses because of them.
  void ToggleArchived(const corvane::v1::Workspace& workspace);
  void ArchiveSelected();
  // Asks for a title and stores it trimmed; empty goes back to the
  // automatic name.
  void Rename(const corvane::v1::Workspace& workspace);
  // Asks, then removes the worktree; uncommitted changes are kept unless
  // the user deletes anyway. Never a checkout.
  void ConfirmDelete(const corvane::v1::Workspace& workspace);
  // A beep for the checkout.
  void DeleteSelected();

  // Adds every dropped folder, one after the other; false (and perhaps an
  // explanation) when nothing can be added or the daemon is away.
  bool AddDropped(const QList<QUrl>& urls);
  void AddProject(const std::string& path);
  // The folder chooser, then AddProject.
  void ChooseProject();
  // Starts a move before the other project ("" for the end); false when
  // disconnected, onto itself or for an unknown project.
  bool DropProject(const std::string& project, const std::string& before);
  // Explains why it cannot go yet, or asks and removes it.
  void ConfirmRemove(const corvane::v1::Project& project);

 private:
  void Archive(const corvane::v1::Workspace& workspace);
  void KillAndArchive(const corvane::v1::Workspace& workspace, bool was_selected,
                      std::optional<std::string> neighbour, std::vector<std::string> sessions);
  void DidArchive(const std::string& workspace, bool was_selected, const std::optional<std::string>& neighbour);
  void Delete(const corvane::v1::Workspace& workspace, bool force);
  void Show(const errs::Error& error, const std::string& verb, const corvane::v1::Workspace& workspace);
  bool HasLiveSessions(const std::string& workspace) const;
  void AddEach(std::vector<std::string> paths);
  QFuture<int> Present(const Alert& alert);

  SidebarController& controller_;
  const corvane::state::DaemonState& state_;
  corvane::state::DaemonCommands& commands_;
  ActionSeams seams_;
};

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_SIDEBAR_ACTIONS_H_
