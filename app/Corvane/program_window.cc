#include "app/Corvane/program_window.h"

#include <QMenuBar>

#include "app/Corvane/Settings/notifications_model.h"
#include "app/Corvane/Settings/system_notification_authorizer.h"
#include "app/Corvane/Updates/updater.h"
#include "app/Corvane/Window/toolbar_install.h"
#include "app/Corvane/menu_builder.h"
#include "app/Vitrel/Core/config_layers.h"

namespace corvane::app {

namespace {

// The banner permission the toolbar's popover reads, kept by the window.
class WindowNotifications : public QObject {
 public:
  using QObject::QObject;
  settings::SystemNotificationAuthorizer authorizer;
  settings::NotificationsModel model{&authorizer};
};

}  // namespace

std::unique_ptr<window::MainWindowController> MakeProgramWindow(const ProgramWindowParts& parts) {
  window::MainWindowController::Options options;
  options.state = parts.state;
  options.commands = parts.commands;
  options.terminal = parts.terminal;
  options.launcher = state::PaneLauncher{parts.orvik_path};
  options.settings = parts.settings;
  options.beep = parts.beep;
  auto window = std::make_unique<window::MainWindowController>(std::move(options));
  auto* notifications = new WindowNotifications(window.get());
  window::InstallWindowToolbar(*window, *parts.state, *parts.commands, notifications->model);
  MenuUpdater updater;
  if (updates::Updater* u = parts.updater) {
    updater.can_check = [u] { return u->CanCheckForUpdates(); };
    updater.check = [u] { u->CheckForUpdates(); };
  }
  window->setMenuBar(MainMenu(window->Target(), updater, parts.quit));
  window->RevalidateMenu();
  return window;
}

QString SettingsPath() {
  return QString::fromStdString(vitrel::ConfigPlaces::FromEnvironment().config_home) + "/corvane/corvane.conf";
}

}  // namespace corvane::app
