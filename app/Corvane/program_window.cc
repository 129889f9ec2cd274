#include "app/Corvane/program_window.h"

#include <QDesktopServices>
#include <QMenuBar>
#include <optional>

#include "app/Corvane/Settings/about_window.h"
#include "app/Corvane/Settings/daemon_version_watch.h"
#include "app/Corvane/Settings/notifications_model.h"
#include "app/Corvane/Settings/settings_window.h"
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

// The settings window's section for the controller's name of it
// ("accounts"); none for one without a tab ("privacy").
std::optional<settings::SettingsSection> SectionNamed(const std::string& name) {
  for (auto section : {settings::SettingsSection::kGeneral, settings::SettingsSection::kAccounts,
                       settings::SettingsSection::kNotifications, settings::SettingsSection::kUsage,
                       settings::SettingsSection::kTerminal, settings::SettingsSection::kUpdates,
                       settings::SettingsSection::kDaemon}) {
    if (settings::SectionLabel(section).toLower().toStdString() == name) return section;
  }
  return std::nullopt;
}

void WireSettings(window::MainWindowController& window, const ProgramWindowParts& parts,
                  settings::NotificationAuthorizing* authorizer) {
  state::DaemonCommands* commands = parts.commands;
  // One daemon version for the Updates tab and the About window, as long
  // as the window.
  auto* version = new settings::DaemonVersionWatch(parts.state, [commands] { return commands->Status(); }, &window);
  window.make_about = [version] {
    return new settings::AboutWindow(version, settings::VersionInfo::Current(),
                                     [](const QUrl& url) { QDesktopServices::openUrl(url); });
  };
  if (parts.updater == nullptr || parts.token_sync == nullptr) return;
  window.make_settings = [parts, version, authorizer] {
    settings::SettingsWindow::Parts p;
    p.state = parts.state;
    p.commands = *parts.commands;
    p.channel = parts.channel;
    p.updater = parts.updater;
    p.token_sync = parts.token_sync;
    p.authorizer = authorizer;
    p.daemon_version = version;
    p.connection = parts.connection;
    p.ticker = parts.ticker;
    auto* w = new settings::SettingsWindow(std::move(p));
    return window::MainWindowController::SettingsWindow{w, [w](const std::string& section) {
                                                          if (auto s = SectionNamed(section)) w->Present(*s);
                                                        }};
  };
}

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
  WireSettings(*window, parts, &notifications->authorizer);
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
