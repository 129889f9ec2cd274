// InstallWindowToolbar: puts the window toolbar on the main window and
// wires it to the window: Back, Forward and the back menu to the
// navigation history, the sidebar and inspector buttons to their
// columns, the waiting pill to Reveal in Sidebar, the popover's rows to
// Open and its "Mark All Read" to the daemon (a failure is an alert on the
// window, "Could not mark the notifications read").
//
//   InstallWindowToolbar(window, state, commands, notifications);
//
// The toolbar is the window's (deleted with it) and carries the title
// band. Callbacks reach the window through a guarded pointer and do
// nothing once it is gone. Main thread; the models must outlive the window.
#ifndef CORVANE_WINDOW_TOOLBAR_INSTALL_H_
#define CORVANE_WINDOW_TOOLBAR_INSTALL_H_

namespace corvane::state {
class DaemonCommands;
class DaemonState;
}  // namespace corvane::state
namespace corvane::settings {
class NotificationsModel;
}

namespace corvane::window {

class MainWindowController;
class WindowToolbar;

WindowToolbar* InstallWindowToolbar(MainWindowController& window, const corvane::state::DaemonState& state,
                                    corvane::state::DaemonCommands& commands,
                                    corvane::settings::NotificationsModel& notifications);

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_TOOLBAR_INSTALL_H_
