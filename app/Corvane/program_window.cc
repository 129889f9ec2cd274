/*
 * Assembles the main window from the program's parts: the controller is built first, then its
 * hooks are filled with lambdas that make sheets, the settings window and the About window on
 * demand. Those lambdas keep raw pointers taken from the parts, so the objects behind them must
 * outlive the window. Optional parts decide what gets wired: without a launcher there is no
 * connection model, and without an updater or token sync no settings hook. The toolbar has to
 * exist before the wiring that fills its hooks, and the connection before the settings, which
 * borrow its model and ticker.
 */
#include "app/Corvane/program_window.h"

#include <QDesktopServices>
#include <QDir>
#include <QMenuBar>
#include <QPointer>
#include <optional>

#include "app/Corvane/Connection/connection_capsule.h"
#include "app/Corvane/Connection/connection_model.h"
#include "app/Corvane/Connection/restart_failure_alert.h"
#include "app/Corvane/Connection/reveal_in_file_manager.h"
#include "app/Corvane/Connection/ticker.h"
#include "app/Corvane/OpenIn/open_in.h"
#include "app/Corvane/Sheets/cleanup_sheet.h"
#include "app/Corvane/Sheets/project_settings_sheet.h"
#include "app/Corvane/Window/creation_flows.h"
#include "app/Corvane/Window/pull_request_actions.h"
#include "app/Corvane/Window/window_toolbar.h"
#include "app/OrvikClient/Sources/build_facts.h"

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
  // Declared before model, which is given its address: members are built in this order and
  // destroyed in reverse.
  settings::SystemNotificationAuthorizer authorizer;
  settings::NotificationsModel model{&authorizer};
};

// The link to orvikd for the window's life: the one connection model on
// the real clock, and the settings window once made (the failure alert
// goes on it while it is in front).
class WindowConnection : public QObject {
 public:
  // parts.commands is dereferenced here and must not be null. An empty channel falls back to that
  // of the running build.
  WindowConnection(const ProgramWindowParts& parts, QObject* parent)
      : QObject(parent),
        model(parts.state, parts.launcher, *parts.commands,
              parts.channel.empty() ? orvikclient::CurrentChannel() : parts.channel, QDir::homePath().toStdString()) {}

  // Shared by the toolbar's capsule and the settings window, which both take its address.
  connection::SystemTicker ticker;
  connection::ConnectionModel model;
  // Null until the settings window is first made, and null again once that widget is destroyed.
  QPointer<QWidget> settings_window;
};

window::LinkState LinkOf(connection::ConnectionPhase phase) {
  switch (phase) {
    case connection::ConnectionPhase::kLive: return window::LinkState::kConnected;
    case connection::ConnectionPhase::kNotResponding: return window::LinkState::kNotResponding;
    // Leaves the switch for the return below, which also catches a value outside the enum. With no
    // default case, a compiler can warn when a phase is added and not handled.
    case connection::ConnectionPhase::kReconnecting: break;
  }
  return window::LinkState::kReconnecting;
}

// The capsule in the toolbar's connection item, the toolbar's link state
// from the same clock, and restart and kill failures as alerts.
void WireConnection(window::MainWindowController& window, window::WindowToolbar& toolbar, WindowConnection& link) {
  // Turns null when the window is destroyed, so a failure reported that late passes null on
  // instead of a dangling pointer.
  QPointer<window::MainWindowController> main(&window);
  link.model.SetOnFailure([main, &link](const connection::RestartFailure& failure) {
    connection::ShowRestartFailure(failure, main, link.settings_window);
  });
  auto* capsule = new connection::ConnectionCapsule(&link.model, &link.ticker);
  // Asks the capsule for its phase, not the model, so the toolbar and the capsule cannot disagree.
  // PhaseChanged then makes the toolbar read it again.
  toolbar.link_state = [capsule] { return LinkOf(capsule->phase()); };
  QObject::connect(capsule, &connection::ConnectionCapsule::PhaseChanged, &toolbar, &window::WindowToolbar::Refresh);
  toolbar.SetConnectionWidget(capsule);
  // Started last, when the failure handler and the capsule are already in place.
  link.model.Start();
}

// The Open In menu over the desktop's applications.
void WireOpenIn(window::WindowToolbar& toolbar) {
  // The list is built anew at each call from the added and hidden ids passed in, so nothing here
  // has to be refreshed when those change.
  toolbar.open_in_apps = [](const std::optional<std::string>& added, const std::optional<std::string>& hidden) {
    std::vector<window::OpenInChoice> choices;
    for (const openin::OpenInApp& app : openin::OpenIn::Apps(openin::OpenIn::Ids(added), openin::OpenIn::Ids(hidden))) {
      choices.push_back({app.id, app.name, openin::OpenIn::Icon(app.app)});
    }
    return choices;
  };
  toolbar.open_in = [](const window::OpenInChoice& app, const std::string& folder) {
    openin::OpenIn::Open(folder, app.id, app.name);
  };
  toolbar.reveal_in_file_manager = [](const std::string& folder) { connection::RevealInFileManager(folder); };
}

// The settings window's section for the controller's name of it
// ("accounts"); none for one without a tab ("privacy").
std::optional<settings::SettingsSection> SectionNamed(const std::string& name) {
  // The name is compared with the lowercased tab label, so changing a label in SectionLabel also
  // changes the name the controller must pass. A name with a capital letter never matches.
  for (auto section : {settings::SettingsSection::kGeneral, settings::SettingsSection::kAccounts,
                       settings::SettingsSection::kNotifications, settings::SettingsSection::kUsage,
                       settings::SettingsSection::kTerminal, settings::SettingsSection::kUpdates,
                       settings::SettingsSection::kDaemon}) {
    if (settings::SectionLabel(section).toLower().toStdString() == name) return section;
  }
  return std::nullopt;
}

void WireSettings(window::MainWindowController& window, const ProgramWindowParts& parts,
                  settings::NotificationAuthorizing* authorizer, WindowConnection* link) {
  // Copied out so that the lambda below captures the pointer and not the parts reference, which
  // may be gone when it runs.
  state::DaemonCommands* commands = parts.commands;
  // One daemon version for the Updates tab and the About window, as long
  // as the window.
  auto* version = link != nullptr
                      ? new settings::DaemonVersionWatch(&link->model, &window)
                      : new settings::DaemonVersionWatch(parts.state, [commands] { return commands->Status(); }, &window);
  // Set ahead of the early return below, so the About window is there even without an updater or
  // token sync.
  window.make_about = [version] {
    return new settings::AboutWindow(version, settings::VersionInfo::Current(),
                                     [](const QUrl& url) { QDesktopServices::openUrl(url); });
  };
  if (parts.updater == nullptr || parts.token_sync == nullptr) return;
  // parts is captured by value: this runs long after MakeProgramWindow has returned, and its
  // caller may have passed a temporary.
  window.make_settings = [parts, version, authorizer, link] {
    settings::SettingsWindow::Parts p;
    p.state = parts.state;
    p.commands = *parts.commands;
    p.channel = parts.channel;
    p.updater = parts.updater;
    p.token_sync = parts.token_sync;
    p.authorizer = authorizer;
    p.daemon_version = version;
    // The window's own Open In rows and Daemon pane, over the one model.
    if (link != nullptr) {
      p.connection = &link->model;
      p.ticker = &link->ticker;
    }
    auto* w = new settings::SettingsWindow(std::move(p));
    // A newly made settings window replaces the last one here. The failure handler in
    // WireConnection reads the field when a failure comes, so it finds the current window.
    if (link != nullptr) link->settings_window = w;
    // A name that SectionNamed does not know leaves the window as it is, since Present is not
    // called. w is a raw pointer, so this function must not be called after the widget is
    // destroyed.
    return window::MainWindowController::SettingsWindow{w, [w](const std::string& section) {
                                                          if (auto s = SectionNamed(section)) w->Present(*s);
                                                        }};
  };
}

}  // namespace

// state and commands are dereferenced and must not be null; launcher, updater and token_sync may
// be.
std::unique_ptr<window::MainWindowController> MakeProgramWindow(const ProgramWindowParts& parts) {
  window::MainWindowController::Options options;
  options.state = parts.state;
  options.commands = parts.commands;
  options.terminal = parts.terminal;
  // Not parts.launcher: this one carries the orvik path for the terminals, while that one restarts
  // and kills the daemon.
  options.launcher = state::PaneLauncher{parts.orvik_path};
  options.settings = parts.settings;
  options.beep = parts.beep;
  auto window = std::make_unique<window::MainWindowController>(std::move(options));
  auto* flows = new window::CreationFlows(window.get(), parts.state, parts.commands);
  flows->beep = parts.beep;
  (new window::PullRequestActions(window.get(), flows, parts.state, parts.commands))->Install();
  // Project settings: a new model each time, over the project's copy in the
  // mirror, which also tells the sheet when the project is gone.
  auto present_settings = [w = window.get(), flows, state = parts.state, commands = parts.commands](
                              const std::string& project, std::function<void()> when_closed) -> bool {
    auto it = state->projects().find(project);
    // Returns false without presenting anything, and without calling when_closed, if the window is
    // not free or the project is not in the mirror.
    if (!w->WindowFree() || it == state->projects().end()) return false;
    auto model = std::make_shared<sheets::ProjectSettingsModel>(
        it->second, [state, project]() -> std::optional<v1::Project> {
          // Looked up by id at each call and not kept as an iterator, because the mirror can
          // change while the sheet is open. A project that has gone gives nullopt.
          auto found = state->projects().find(project);
          if (found == state->projects().end()) return std::nullopt;
          return found->second;
        });
    // Measured once, as the sheet is presented; the window's own height stands in when there is no
    // central widget.
    const int height = sheets::ProjectSettingsSheet::MaxFormHeight(w->centralWidget() ? w->centralWidget()->height()
                                                                                      : w->height());
    return flows->sheets().Present(std::move(when_closed), [model, commands, height](sheets::SheetHost::Close close) {
      return new sheets::ProjectSettingsSheet(model, commands, height, std::move(close));
    });
  };
  flows->project_settings = present_settings;
  // The controller's hook drops the result and has no when_closed, while the flows' hook above
  // keeps both.
  window->project_settings = [present_settings](const std::string& project) { present_settings(project, nullptr); };
  window->cleanup = [w = window.get(), flows, state = parts.state,
                     commands = parts.commands](const std::optional<std::string>& project) {
    if (!w->WindowFree()) return;
    // Unlike the project settings, the id is not looked up first, so an unknown or absent project
    // reaches the model as it is.
    auto model = std::make_shared<sheets::CleanupModel>(project, state);
    flows->sheets().Present(nullptr, [model, commands](sheets::SheetHost::Close close) {
      return new sheets::CleanupSheet(model, commands, commands, std::move(close));
    });
  };
  // One object for the whole window: the welcome and the toolbar use its model, the settings
  // window its authorizer, so all three rest on the same permission source.
  auto* notifications = new WindowNotifications(window.get());
  QSettings* settings = parts.settings;
  window->present_welcome = [flows, notifications, settings] { flows->PresentWelcome(&notifications->model, settings); };
  window::WindowToolbar* toolbar =
      window::InstallWindowToolbar(*window, *parts.state, *parts.commands, notifications->model);
  // A null link is what tells WireSettings to poll the daemon's version through commands instead
  // of the connection model.
  WindowConnection* link = parts.launcher != nullptr ? new WindowConnection(parts, window.get()) : nullptr;
  if (link != nullptr) WireConnection(*window, *toolbar, *link);
  WireOpenIn(*toolbar);
  WireSettings(*window, parts, &notifications->authorizer, link);
  // Without an updater both functions stay empty. can_check is a function and not a flag, so the
  // answer is asked for when needed and not fixed here.
  MenuUpdater updater;
  if (updates::Updater* u = parts.updater) {
    updater.can_check = [u] { return u->CanCheckForUpdates(); };
    updater.check = [u] { u->CheckForUpdates(); };
  }
  window->setMenuBar(MainMenu(window->Target(), updater, parts.quit));
  // Has to follow setMenuBar, so that it works on the menu just installed.
  window->RevalidateMenu();
  return window;
}

// The environment is read at each call. A config_home of /home/me/.config gives
// /home/me/.config/corvane/corvane.conf.
QString SettingsPath() {
  return QString::fromStdString(vitrel::ConfigPlaces::FromEnvironment().config_home) + "/corvane/corvane.conf";
}

}  // namespace corvane::app
