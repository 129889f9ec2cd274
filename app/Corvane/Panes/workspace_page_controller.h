// WorkspacePageController: the centre of the main window. It shows one
// workspace at a time as a pane tree, keeps one tree per workspace shown
// (so switching neither re-creates terminals nor re-attaches), and turns
// every user gesture into a daemon call: layout edits for selecting, moving, resizing,
// focusing, zooming and renaming, a shell creation with a placement for a
// new tab or split. It never edits a layout itself; it applies the layouts
// that come back through the daemon state.
//
//   WorkspacePageController page(&state, PageCommands::Of(commands), make_surface, make_strip, seams);
//   page.on_view_change = [&] { window.ViewChanged(); };
//   page.Show("w1", std::nullopt, true);
//
// Surfaces come from make_surface, bound to the workspace; the page reaches
// the ones that are SessionSurfaces for grids, find, dead panes and resume.
// Daemon replies are never waited for; the state they read afterwards is
// read afresh. Main thread only.
#ifndef CORVANE_PANES_WORKSPACE_PAGE_CONTROLLER_H_
#define CORVANE_PANES_WORKSPACE_PAGE_CONTROLLER_H_

#include <QFuture>
#include <QLabel>
#include <QPushButton>
#include <QSizeF>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Corvane/Panes/pane_tree_view.h"
#include "app/Corvane/Shortcuts/shortcut_table.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/pane_grid.h"
#include "app/Corvane/State/reply.h"
#include "app/Vitrel/Core/binding_action.h"
#include "app/Vitrel/Sources/drop_content.h"
#include "corvane/v1/layout.pb.h"

namespace corvane::panes {

class SessionSurface;

// The daemon calls the page makes.
struct PageCommands {
  std::function<state::Reply<std::string>(const std::string& workspace, std::optional<corvane::v1::LayoutPlacement>,
                                          std::optional<state::PaneGrid>, std::optional<std::string> cwd_from)>
      create_shell;
  std::function<state::Done(const std::string& workspace, corvane::v1::LayoutEdit edit)> edit;
  std::function<state::Done(const std::string& session)> restore;
  std::function<state::Reply<std::string>(const std::string& session, const std::string& name, const std::string& data,
                                          bool paste)>
      put_attachment;

  // Over the program's commands; a copy shares their connection.
  static PageCommands Of(const state::DaemonCommands& commands);
};

// What the page leaves to others.
struct PageSeams {
  // The newest session of a workspace still alive, or none.
  std::function<std::optional<std::string>(const std::string& workspace, const state::DaemonState& state)>
      session_to_show;
  // The close flow of one tab; resolves once it has ended in any way. The
  // page starts at most one per tab at a time. Null: tabs do not close.
  std::function<QFuture<void>(const corvane::v1::TabItem& tab, const std::string& workspace)> close_tab;
  // Carries items dropped on a session's terminal into the session, text
  // through paste; gives the names of the files refused for their size.
  std::function<state::Reply<std::vector<std::string>>(std::vector<corvane::vitrel::DropItem> items,
                                                       const std::string& session,
                                                       std::function<void(const std::string& text)> paste)>
      drop;
  // Shows an error to the user; message and the error's text, already made
  // visible. Null: a window-modal message box while the page is shown.
  std::function<void(const std::string& message, const std::string& detail)> show_error;
};

// Makes the surface of a tab of a workspace's tree.
using PageSurfaceFactory =
    std::function<SurfaceHandle(const std::string& workspace, const std::string& tab, const std::string& session,
                                QRect frame, SurfaceActions actions)>;

class WorkspacePageController : public QWidget {
  Q_OBJECT

 public:
  WorkspacePageController(state::DaemonState* state, PageCommands commands, PageSurfaceFactory make_surface,
                          StripFactory make_strip, PageSeams seams, QWidget* parent = nullptr);
  ~WorkspacePageController() override;

  // Puts a workspace on the page (none: the placeholder), optionally
  // selecting the tab of a session, optionally giving it the keyboard.
  void Show(const std::optional<std::string>& workspace, const std::optional<std::string>& session, bool focus);
  // The keyboard to the current workspace's focused surface, now or when
  // the window next becomes active.
  void FocusCurrent();
  // The workspace gets its sessions from its creation: the page starts no
  // shell of its own there.
  void MarkAutoCreated(const std::string& workspace) { auto_created_.insert(workspace); }
  const std::optional<std::string>& current() const { return current_; }
  // The surface of the current tree that holds the keyboard: its session,
  // and whether its tab is its pane's selected one. None elsewhere.
  struct Responder {
    std::string session;
    bool is_selected_tab = false;
  };
  std::optional<Responder> ResponderSurface() const;

  // Commands of the window and the pane menus.
  void Perform(corvane::shortcuts::ShortcutId command);
  // A key binding of the terminal view in the current workspace; false
  // when not handled (no such view there, or nothing to do).
  bool Perform(const corvane::vitrel::LayoutAction& action, const QWidget* view);
  void PerformFind(corvane::shortcuts::ShortcutId command);
  bool FocusedSearchActive() const;
  bool CanCloseTab() const;
  void CloseFocusedTab();
  void RenameFocusedTab();
  void NewShellPressed();

  void NewShell(const std::string& workspace, const std::optional<std::string>& pane, bool focus);
  void NewShell(const std::string& workspace, std::optional<corvane::v1::LayoutPlacement> placement, bool focus);
  void Rename(const std::string& tab, const std::string& title, const std::string& workspace);
  void CloseTab(const std::string& tab, const std::string& workspace);
  void Resume(const std::string& tab, const std::string& workspace);
  // An image pasted into a surface's terminal: stored for its session and
  // its path pasted.
  void AttachImage(const std::string& data, SessionSurface* surface);
  // Items dropped on a surface's terminal, through the drop seam.
  void Drop(std::vector<corvane::vitrel::DropItem> items, SessionSurface* surface);
  // Points the paste and drop handlers of a surface's terminal at the page;
  // for the surface factory. Nothing for a dead pane.
  void Wire(SessionSurface* surface);

  // Sends edits in order; stops at the first failure, which is only logged.
  void Send(std::vector<corvane::v1::LayoutEdit> edits, const std::string& workspace);
  // An edit from a shortcut or a pane menu: new tabs and splits start a
  // shell with a placement, every other edit is sent.
  void Run(const corvane::v1::LayoutEdit& edit, const std::string& workspace);
  // An error sheet on the page's window: the message, and the error's
  // text made visible line by line. Nothing while the page is not shown.
  void ShowError(const std::string& message, const errs::Error& error);

  // Whether the tab of a session gets a dead pane rather than a terminal:
  // the session is lost, or exited with its io socket gone. A session the
  // mirror lacks gets a terminal.
  static bool ShowsDeadPane(const std::string& session, const state::DaemonState& state);
  // "project / workspace — name", the name a terminal gives its pane.
  static std::string PaneLabel(const std::string& session, const std::string& workspace,
                               const state::DaemonState& state);

  // Called whenever what the user sees or focuses on the page may have
  // changed.
  std::function<void()> on_view_change;

  // For the window and tests.
  PaneTreeView* Tree(const std::string& workspace) const;
  QLabel* placeholder() const { return placeholder_; }
  QWidget* empty_page() const { return empty_; }
  QLabel* empty_message() const { return empty_message_; }
  QPushButton* empty_button() const { return empty_button_; }
  bool numbers_held() const { return numbers_held_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  PaneTreeView* MakeTree(const std::string& workspace);
  void ApplyLayout(const corvane::v1::PaneLayout& layout, const std::string& workspace);
  void Select(const std::string& session, const std::string& workspace, bool focus);
  void OnLayout(const std::string& workspace, const std::string& pane, corvane::shortcuts::ShortcutId command);
  void DropRemovedWorkspaces();
  void ScheduleStateChanged();
  void StateChanged();
  void RefreshDeadPanes();
  void UpdateEmptyPage();
  void CreateShellIfEmpty(const std::string& workspace);
  void FocusChanged(QWidget* now);
  void SetNumbersHeld(bool held);
  void ViewChanged();
  std::optional<state::PaneGrid> GridFor(const std::string& workspace, const std::optional<std::string>& pane);
  std::optional<std::string> SourceSession(const std::string& workspace, const std::optional<std::string>& pane) const;
  SessionSurface* FocusedSessionSurface() const;
  const corvane::v1::PaneLayout* CurrentLayout() const;

  state::DaemonState* state_;
  PageCommands commands_;
  PageSurfaceFactory make_surface_;
  StripFactory make_strip_;
  PageSeams seams_;
  std::map<std::string, std::unique_ptr<PaneTreeView>> trees_;
  std::optional<std::string> current_;
  QLabel* placeholder_;
  QWidget* empty_;
  QLabel* empty_message_;
  QPushButton* empty_button_;
  std::set<std::string> auto_created_;
  std::set<std::string> creating_;
  std::set<std::string> closing_;
  std::map<std::string, std::string> create_errors_;
  std::set<std::string> focus_on_apply_;
  bool applying_ = false;
  bool focus_when_active_ = false;
  bool state_change_pending_ = false;
  bool dead_refresh_pending_ = false;
  std::optional<QSizeF> cell_size_;
  bool numbers_held_ = false;
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_WORKSPACE_PAGE_CONTROLLER_H_
