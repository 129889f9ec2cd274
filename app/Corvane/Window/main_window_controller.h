// MainWindowController: the application's one main window and the hub
// that wires its parts: the sidebar (left, at least 220 pixels), the
// workspace page (centre, under an 8-pixel strip that moves the window)
// and the inspector (right, 260 to 320 pixels, collapsed unless
// "InspectorOpen") side by side in a splitter whose widths are kept under
// "MainSplit". Every launch opens it at 1200 x 800, centred; closing it
// only hides it.
//
//   MainWindowController window({.state = &state, .commands = &commands, .terminal = &terminal,
//                                .launcher = {orvik}, .settings = &settings});
//   window.setMenuBar(MainMenu(window.Target(), updater, quit));
//   window.ShowInFront();
//
// It turns the sidebar's selection into what the page shows (the keyboard
// stays in the list while the user moves through it with the keys; a
// click, the palette, Open and Back or Forward move it into the terminal),
// into navigation history and into the report of the viewed session (sent
// again on every reconnection). It gates the terminals' layout keys (a
// sheet up swallows all of them; without the daemon, new splits and tabs),
// paints its chrome in the terminal's background, runs the welcome check
// at the first connection, owns the command palette and carries out and
// validates every menu command. Enabling is recomputed once per event-loop
// turn after any change it depends on, so that chords of disabled
// commands never fire and those of enabled ones always do.
//
// Later pieces plug in through the seams below (each empty until set) and
// InstallToolbar / SetInspector. The user defaults live in settings
// ("InspectorOpen", "MainSplit", "WelcomeSeen", "PaletteCommandRecency",
// and the sidebar's "SidebarCollapsed"). Main thread only; everything
// given must outlive the controller.
#ifndef CORVANE_WINDOW_MAIN_WINDOW_CONTROLLER_H_
#define CORVANE_WINDOW_MAIN_WINDOW_CONTROLLER_H_

#include <QMainWindow>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Corvane/Palette/command_recency.h"
#include "app/Corvane/Palette/palette_model.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/pane_launcher.h"
#include "app/Corvane/State/viewed_rule.h"
#include "app/Corvane/Window/inspector_model.h"
#include "app/Corvane/Window/inspector_view.h"
#include "app/Corvane/Window/pull_requests_model.h"
#include "app/Corvane/Window/navigation_history.h"
#include "app/Corvane/Window/window_commands.h"
#include "app/Corvane/menu_builder.h"

class QSplitter;
class QToolBar;

namespace corvane::vitrel {
class TerminalApp;
}
namespace corvane::orvikclient {
class PauseClock;
}
namespace corvane::sidebar {
class SidebarActions;
class SidebarController;
class SidebarView;
}  // namespace corvane::sidebar
namespace corvane::panes {
class WorkspacePage;
class WorkspacePageController;
}  // namespace corvane::panes
namespace corvane::palette {
class PalettePanel;
}
namespace corvane::state {
class ViewedTracker;
}
namespace corvane::usage {
class UsageWindowController;
}

namespace corvane::window {

class MainWindowController : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr char kInspectorOpenKey[] = "InspectorOpen";
  static constexpr char kMainSplitKey[] = "MainSplit";
  static constexpr char kWelcomeSeenKey[] = "WelcomeSeen";
  static constexpr int kWidth = 1200;
  static constexpr int kHeight = 800;
  static constexpr int kSidebarMinimum = 220;
  static constexpr int kSidebarDefault = 260;
  static constexpr int kInspectorMinimum = 260;
  static constexpr int kInspectorMaximum = 320;

  struct Options {
    state::DaemonState* state = nullptr;
    state::DaemonCommands* commands = nullptr;
    vitrel::TerminalApp* terminal = nullptr;
    state::PaneLauncher launcher;
    QSettings* settings = nullptr;
    // The system beep (QApplication::beep when empty).
    std::function<void()> beep;
  };

  explicit MainWindowController(Options options, QWidget* parent = nullptr);
  ~MainWindowController() override;

  // Seams of the pieces that come later; each does nothing while empty.
  // New Workspace (menu, sidebar, palette): in a project or the selected
  // one's; sheet for "New Workspace…".
  std::function<void(const std::optional<std::string>& project, bool sheet)> new_workspace;
  // New Agent Session… for the shown workspace.
  std::function<void()> new_agent_session;
  // The project settings sheet of a project.
  std::function<void(const std::string& project)> project_settings;
  // Clean Up… for the selected workspace's project, or all.
  std::function<void(const std::optional<std::string>& project)> cleanup;
  // Makes the settings window (once) and shows a section of it
  // ("accounts", "privacy"; empty: as it was).
  struct SettingsWindow {
    QWidget* window = nullptr;  // owned by the controller once made
    std::function<void(const std::string& section)> select;
  };
  std::function<SettingsWindow()> make_settings;
  std::function<QWidget*()> make_about;  // the About window, made once, owned by the controller
  // The first-run welcome sheet; it writes "WelcomeSeen" itself.
  std::function<void()> present_welcome;
  // Whether the sheet host has a sheet up (the creation sheets).
  std::function<bool()> sheet_up;
  // The inspector's Fix This Layer in a New Workspace: a layer's branch
  // and its project.
  std::function<void(const std::string& branch, const std::string& project)> fix_layer;
  // Called once the toolbar exists: it is the window's, the title band
  // is on it.
  void InstallToolbar(QToolBar* toolbar);
  // The inspector column's widget (an empty one until then); owned by the
  // splitter.
  void SetInspector(QWidget* inspector);

  // The menu's hooks into this window: Perform and Validate.
  app::MenuTarget Target();
  // Carries out a command as its menu item would, whatever the item's
  // enabled state (the item checks first). tag: 1 to 9 for the slots.
  void Perform(shortcuts::ShortcutId id, int tag = 0);
  // What the item of id is now; also retitles and checks item.
  bool Validate(shortcuts::ShortcutId id, QAction* item);
  CommandState CurrentCommandState() const;
  // Applies Validate to every command item of the menu bar now.
  void RevalidateMenu();
  // Queues one RevalidateMenu for the end of this event-loop turn.
  void ScheduleRevalidation();

  // Shows the window in front, restored when minimised.
  void ShowInFront();
  // Selects a session's workspace and the session (the window is shown
  // first when activate); nothing for an unknown session without a known
  // workspace.
  void Open(const std::string& session, const std::optional<std::string>& workspace, bool activate);
  // The workspace of the sidebar's selected row.
  std::optional<std::string> SelectedWorkspace() const;
  // No sheet is up on this window.
  bool WindowFree() const;
  // The facts of the viewed session now.
  state::ViewedInput ViewedInput() const;

  void TogglePalette(palette::Mode mode);
  void RunPaletteItem(const palette::Item& item);
  void ShowSettings(const std::string& section);
  void ShowUsage();
  void ShowAbout();
  void NavigateBack();
  void NavigateForward();
  void GoBackTo(const std::string& workspace);
  void ToggleInspector();
  void ToggleSidebar();
  bool WorkspaceExists(const std::string& workspace) const;

  // For tests and the pieces that wire in.
  sidebar::SidebarController& sidebar() const { return *sidebar_; }
  sidebar::SidebarActions& sidebar_actions() const { return *actions_; }
  sidebar::SidebarView& sidebar_view() const { return *sidebar_view_; }
  panes::WorkspacePageController& page() const { return *page_; }
  palette::PalettePanel& palette() const { return *palette_; }
  state::ViewedTracker& tracker() const { return *tracker_; }
  const NavigationHistory& history() const { return history_; }
  QSplitter* split() const { return split_; }
  QWidget* inspector() const { return inspector_; }
  // The inspector panel the controller made; null once another widget took
  // its column.
  InspectorView* inspector_view() const { return inspector_view_; }
  QWidget* page_column() const { return chrome_; }
  QToolBar* toolbar() const { return toolbar_; }
  usage::UsageWindowController* usage_window() const { return usage_.get(); }
  // The projects' pull-request lists, shared by the inspector and the
  // sidebar's project headers.
  PullRequestLists& pull_requests() const { return *pull_requests_; }
  bool inspector_collapsed() const;
  bool sidebar_collapsed() const;
  // Whether the welcome check has run.
  bool welcome_checked() const { return welcome_checked_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildColumns();
  void BuildInspector();
  void RestoreSplit();
  void SaveSplit();
  void WireSidebar();
  void WirePalette();
  void Selected(const std::optional<std::string>& workspace, const std::optional<std::string>& session, bool user);
  void SidebarClicked(QMouseEvent* event);
  void Record(const std::optional<std::string>& workspace, bool user);
  void SelectFromHistory(const std::string& workspace);
  void ApplyChrome();
  void FollowConnection();
  void ShowWelcomeIfNeeded();
  bool SidebarHasFocus() const;
  bool PaletteHasFocus() const;
  void Beep();
  void CopyWorkspacePath();
  std::vector<palette::Item> PaletteItems(palette::Mode mode, const QString& query) const;

  Options options_;
  state::DaemonState* state_;
  state::DaemonCommands* commands_;
  QSettings* settings_;
  palette::CommandRecency recency_;
  NavigationHistory history_;
  std::unique_ptr<orvikclient::PauseClock> clock_;
  std::unique_ptr<sidebar::SidebarController> sidebar_;
  std::unique_ptr<sidebar::SidebarActions> actions_;
  std::unique_ptr<InspectorModel> inspector_model_;
  std::unique_ptr<PullRequestLists> pull_requests_ = std::make_unique<PullRequestLists>();
  QPointer<InspectorView> inspector_view_;
  QSplitter* split_ = nullptr;
  sidebar::SidebarView* sidebar_view_ = nullptr;
  QObject* sidebar_viewport_ = nullptr;  // its clicks are watched
  QWidget* chrome_ = nullptr;
  panes::WorkspacePage* workspace_page_ = nullptr;
  panes::WorkspacePageController* page_ = nullptr;  // workspace_page_'s
  QWidget* inspector_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  palette::PalettePanel* palette_ = nullptr;
  std::unique_ptr<state::ViewedTracker> tracker_;
  std::unique_ptr<usage::UsageWindowController> usage_;
  SettingsWindow settings_window_;
  QPointer<QWidget> about_;
  QTimer revalidate_;
  bool welcome_checked_ = false;
  bool opening_ = false;
  bool pointer_selecting_ = false;
  bool restoring_split_ = false;
  int sidebar_width_ = kSidebarDefault;  // the sidebar's last shown width
  bool tracker_started_ = false;
  // The chords of the enabled menu items (the standard Quit, Copy, Paste,
  // Select All and Minimize among them), as of the last validation; a
  // terminal gives up exactly these keys.
  std::set<int> enabled_chords_;
  // And of the disabled command items, which nothing gets.
  std::map<int, shortcuts::ShortcutId> disabled_chords_;
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_MAIN_WINDOW_CONTROLLER_H_
