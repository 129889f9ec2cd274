// WorkspacePage: the workspace page as the main window holds it. The page
// controller over the application's real pieces: each live session tab a
// terminal running the bundled orvik's attach in the workspace's folder,
// tab strips, the close flow with its question, drops and pasted images
// sent to the session; and over it, floating near the bottom edge, the
// restart notice, whose announced sessions are remembered in settings.
//
//   WorkspacePage page({&state, commands, PaneLauncher{BundledOrvik()}, &terminal_app, &settings});
//   page.controller()->Show(workspace, std::nullopt, true);
//
// The window reaches everything else (shortcuts, find, close) through the
// controller. Main thread only; the mirror, the terminal application and
// the settings outlive the page.
#ifndef CORVANE_PANES_WORKSPACE_PAGE_H_
#define CORVANE_PANES_WORKSPACE_PAGE_H_

#include <QSettings>
#include <QWidget>
#include <memory>

#include "app/Corvane/Panes/kill_prompter.h"
#include "app/Corvane/Panes/restart_notice_view.h"
#include "app/Corvane/Panes/tab_closer.h"
#include "app/Corvane/Panes/workspace_page_controller.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/pane_launcher.h"
#include "app/Corvane/State/restart_notice.h"
#include "app/OrvikClient/Sources/pause_clock.h"
#include "app/Vitrel/Sources/terminal_app.h"
#include "app/Vitrel/Sources/terminal_surface_view.h"

namespace corvane::panes {

struct WorkspacePageParts {
  state::DaemonState* state = nullptr;
  state::DaemonCommands commands;
  state::PaneLauncher launcher;
  vitrel::TerminalApp* terminal_app = nullptr;
  // Holds "RestartNoticeAnnounced".
  QSettings* settings = nullptr;
  // The close flow's question (the message box when null).
  KillPrompter* prompter = nullptr;
  // The dead panes' and rename fields' clock (the real one when null).
  orvikclient::PauseClock* clock = nullptr;
  // The chords the window takes before a terminal does; given to every
  // terminal (none when empty).
  vitrel::ViewInput::AppShortcut app_shortcut = nullptr;
};

class WorkspacePage : public QWidget {
  Q_OBJECT

 public:
  explicit WorkspacePage(WorkspacePageParts parts, QWidget* parent = nullptr);
  ~WorkspacePage() override;

  WorkspacePageController* controller() const { return controller_; }
  state::RestartNotice* restart_notice() const { return notice_.get(); }
  RestartNoticeView* restart_notice_view() const { return notice_view_; }

 private:
  SurfaceHandle MakeSurface(const std::string& workspace, const std::string& tab, const std::string& session,
                            QRect frame, SurfaceActions actions);
  bool SurfaceExited(const std::string& workspace, const std::string& tab) const;

  WorkspacePageParts parts_;
  std::unique_ptr<state::RestartNotice> notice_;
  std::unique_ptr<TabCloser> closer_;
  WorkspacePageController* controller_;
  RestartNoticeView* notice_view_;
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_WORKSPACE_PAGE_H_
