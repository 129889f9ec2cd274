/*
 * Builds the window toolbar and connects it to the main window through callbacks. Clicks go out
 * through the on_ functions, while navigation_state and the two collapsed functions let the
 * toolbar read the window's state. Only marking notifications read goes to the daemon commands,
 * and its answer comes back later.
 */
#include "app/Corvane/State/plain_alert.h"
#include "app/Corvane/Window/toolbar_install.h"

#include <QMessageBox>
#include <QPointer>

#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/Window/alert_fit.h"
#include "app/Corvane/Window/main_window_controller.h"
#include "app/Corvane/Window/window_toolbar.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::window {

using corvane::shortcuts::ShortcutId;

WindowToolbar* InstallWindowToolbar(MainWindowController& window, const corvane::state::DaemonState& state,
                                    corvane::state::DaemonCommands& commands,
                                    corvane::settings::NotificationsModel& notifications) {
  auto* toolbar = new WindowToolbar(state, notifications, window.sidebar(), window.split());
  // Becomes null when the window is destroyed, so each callback tests it before use.
  QPointer<MainWindowController> w(&window);
  toolbar->on_back = [w] {
    if (w) w->NavigateBack();
  };
  toolbar->on_forward = [w] {
    if (w) w->NavigateForward();
  };
  toolbar->on_back_to = [w](const std::string& workspace) {
    if (w) w->GoBackTo(workspace);
  };
  toolbar->on_open = [w](const std::string& session, const std::string& workspace) {
    if (w) w->Open(session, workspace, true);
  };
  // commands is held by reference and must outlive the toolbar. Passing w to then ties the
  // continuation to the window, and success shows nothing.
  toolbar->on_mark_read = [w, &commands](const std::vector<std::string>& ids) {
    if (!w) return;
    commands.MarkRead(ids).then(w, [w](corvane::errs::Error error) {
      if (!error || !w) return;
      auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Could not mark the notifications read"),
                                  QStringLiteral("Could not mark the notifications read"), QMessageBox::Ok, w);
      box->setInformativeText(QString::fromStdString(corvane::vitrel::VisibleText::EscapeLines(error.message())));
      corvane::state::ShowTextsPlain(box);
      // open returns at once, so the box has to delete itself when closed.
      box->setAttribute(Qt::WA_DeleteOnClose);
      window::FitAlert(box);
      box->open();
    });
  };
  toolbar->on_show_sidebar = [w] {
    if (w) w->Perform(ShortcutId::kRevealInSidebar);
  };
  toolbar->on_add_project = [w] {
    if (w) w->Perform(ShortcutId::kAddProject);
  };
  toolbar->on_toggle_sidebar = [w] {
    if (w) w->ToggleSidebar();
  };
  toolbar->on_toggle_inspector = [w] {
    if (w) w->ToggleInspector();
  };
  toolbar->navigation_state = [w] {
    if (!w) return Navigation{};
    // One test serves all three queries, so the buttons and the back list agree on which
    // workspaces exist.
    auto exists = [w](const std::string& id) { return w && w->WorkspaceExists(id); };
    return Navigation{w->history().CanGoBack(exists), w->history().CanGoForward(exists),
                      w->history().BackList(exists)};
  };
  toolbar->sidebar_collapsed = [w] { return w && w->sidebar_collapsed(); };
  // With the window gone, the inspector reads as collapsed but the sidebar as not collapsed.
  toolbar->inspector_collapsed = [w] { return !w || w->inspector_collapsed(); };
  window.InstallToolbar(toolbar);
  // Start comes last, once the callbacks are set and the toolbar is on the window.
  toolbar->Start();
  return toolbar;
}

}  // namespace corvane::window
