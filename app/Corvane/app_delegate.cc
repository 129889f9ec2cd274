/*
 * Brings the program up in stages and ends it through the Terminate signal. Start settles whether
 * this process runs at all; StartUp then builds the objects, each after those it borrows by raw
 * pointer or reference, and starts the stream last. From there every update enters through Follow,
 * which changes the mirror first; the badge and terminal settings react to the mirror's signals,
 * while banners and the token hand-over are called from Follow itself. RequestQuit holds Terminate
 * back briefly for the viewed session's reset.
 */
#include "app/Corvane/app_delegate.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <algorithm>

#include "app/Corvane/Shortcuts/shortcut_table.h"
#include "app/Corvane/State/app_log.h"
#include "app/Corvane/menu_builder.h"
#include "app/Corvane/quit_delay.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/Vitrel/Core/config_layers.h"

namespace corvane::app {

using orvikclient::StreamUpdate;

// unit_ and badge_ read options_, not the parameter, which has been moved from by then; options_
// must stay declared before them.
AppDelegate::AppDelegate(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), unit_(options_.orvik_path), badge_(options_.bus) {}

// The window (with the tracker that watches it) goes before the objects
// it shows.
AppDelegate::~AppDelegate() {
  // The poster's callbacks use window_ unchecked, so it goes first.
  poster_.reset();
  window_.reset();
}

void AppDelegate::Start() {
  if (started_) return;
  started_ = true;
  // Decided before the claim, so instance_ and window_ stay null on this path and a later
  // RequestQuit ends at once.
  if (options_.arguments.contains("--unregister")) {
    unit_.Unregister(this, [this] { emit Terminate(); });
    return;
  }
  instance_ = std::make_unique<SingleInstance>(options_.bus, SingleInstance::BusName());
  instance_->Claim(this, [this](SingleInstance::Role role) {
    if (role == SingleInstance::Role::kSecond) {
      emit Terminate();
      return;
    }
    StartUp();
  });
}

void AppDelegate::StartUp() {
  // A build always knows its version; "dev" only guards an empty one.
  std::string version = orvikclient::AppVersion().empty() ? "dev" : orvikclient::AppVersion();
  launcher_ =
      std::make_unique<orvikclient::DaemonLauncher>(options_.orvik_path, kStartTimeout, kRestartTimeout, kKillTimeout);
  stream_ = std::make_unique<orvikclient::EventStream>(launcher_.get(), version);
  state_ = std::make_unique<state::DaemonState>(std::chrono::system_clock::now());
  // The connection is looked up when a command asks for it, not kept, so commands use the stream's
  // current one; with none they get a kNotConnected error.
  commands_.emplace([stream = stream_.get()]() -> errs::Result<std::shared_ptr<orvikclient::DaemonConnection>> {
    if (auto connection = stream->LiveConnection()) return connection;
    return state::DaemonError{state::DaemonError::Kind::kNotConnected, {}}.ToError();
  });
  keychain_ = std::make_unique<settings::ForgeKeychain>(settings::ForgeKeychain::DefaultService());
  // Holds on to the keychain and the commands, so both must exist by now; commands_ is an optional
  // that is empty until the emplace above.
  token_sync_ = std::make_unique<settings::ForgeTokenSync>(*keychain_, *commands_);
  connect(stream_.get(), &orvikclient::EventStream::Updated, this, &AppDelegate::Follow);
  connect(state_.get(), &state::DaemonState::ConnectedChanged, this, [this] {
    qCInfo(state::AppLog) << (state_->connected() ? "connected to orvikd" : "disconnected from orvikd");
  });

  vitrel::TerminalApp::Options terminal;
  terminal.overlay = vitrel::ConfigPlaces::FromEnvironment().DefaultOverlay();
  terminal.unbind = shortcuts::UnbindTriggers();
  terminal.theme_enabled = true;
  terminal.confirm_clipboard_write = false;
  terminal.bus = options_.bus;
  terminal_ = std::make_unique<vitrel::TerminalApp>(std::move(terminal));

  updater_ = std::make_unique<updates::Updater>(orvikclient::CurrentChannel());
  updater_->Start();

  settings_ = std::make_unique<QSettings>(SettingsPath(), QSettings::IniFormat);
  // The window borrows all these pointers, so they are made before it and must outlive it.
  window_ = MakeProgramWindow({.state = state_.get(),
                               .commands = &*commands_,
                               .terminal = terminal_.get(),
                               .orvik_path = options_.orvik_path,
                               .settings = settings_.get(),
                               .updater = updater_.get(),
                               .token_sync = token_sync_.get(),
                               .channel = orvikclient::CurrentChannel(),
                               .launcher = launcher_.get(),
                               .quit = [this] { RequestQuit(); },
                               .beep = {}});
  BuildPoster();
  FollowUnreadCount();
  FollowTerminalSettings();
  // The cast gives null under a plain QCoreApplication, and the key filter is then left out.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    QCoreApplication::instance()->installEventFilter(&key_route_);
  }
  connect(instance_.get(), &SingleInstance::ShowRequested, this, &AppDelegate::ShowWindow);
  window_->ShowInFront();

  // The unit before the first connection, so that orvik finds it; the
  // window does not wait for either.
  unit_.Register(this, [this] { stream_->Start(); });
}

void AppDelegate::Follow(const StreamUpdate& update) {
  // Applied before any dispatch, because the token hand-over reads the hosts from the mirror.
  state_->Apply(update);
  if (update.kind == StreamUpdate::Kind::kEvent) {
    // Banners for notifications, withdrawn when they are read.
    if (poster_) poster_->Follow(update);
    return;
  }
  if (update.kind == StreamUpdate::Kind::kSnapshot || update.kind == StreamUpdate::Kind::kReconnected) {
    StartTokenHandOver();
  }
}

// Every change of the notifications sends the count again: the badge is a
// signal that a dock started later has never heard.
void AppDelegate::FollowUnreadCount() {
  auto send = [this] { badge_.Set(static_cast<int>(state_->notifications().size())); };
  connect(state_.get(), &state::DaemonState::NotificationsChanged, this, send);
  send();
}

// Reloads on every change of the settings, of whichever key.
void AppDelegate::FollowTerminalSettings() {
  auto reload = [this] {
    // Both values are read each time, so a change to one passes the other on as it stands.
    terminal_->Reload(state_->Bool("terminal_theme", true), state_->Bool("confirm_clipboard_write", false));
  };
  connect(state_.get(), &state::DaemonState::SettingsChanged, this, reload);
  reload();
}

void AppDelegate::BuildPoster() {
  poster_ = notifications::NotificationPoster::Create(
      *state_, [this] { return state::ViewedRule::ViewedSession(window_->ViewedInput()); }, options_.bus);
  if (!poster_) return;
  poster_->SetOnOpen([this](const std::string& session, const std::string& workspace) {
    // An empty workspace name means none was given and is passed as nullopt.
    window_->Open(session, workspace.empty() ? std::nullopt : std::optional<std::string>(workspace), true);
  });
}


void AppDelegate::StartTokenHandOver() {
  std::vector<v1::ForgeHost> hosts;
  for (const auto& [name, host] : state_->forge_hosts()) hosts.push_back(host);
  std::sort(hosts.begin(), hosts.end(), [](const v1::ForgeHost& a, const v1::ForgeHost& b) { return a.host() < b.host(); });
  (void)token_sync_->Start(std::move(hosts));
}

// Its errors are not the user's concern at quit (the tracker logs them).
void AppDelegate::ClearViewedForQuit(std::function<void()> finished) {
  window_->tracker().ClearForQuit([finished = std::move(finished)] {
    qCDebug(state::AppLog) << "viewed session reset: done";
    finished();
  });
}

void AppDelegate::RequestQuit() {
  if (!window_) {
    emit Terminate();
    return;
  }
  // A repeated request during the wait is dropped, so the wait runs once and Terminate is not
  // emitted twice. The flag is never cleared.
  if (quitting_) return;
  quitting_ = true;
  // Ends on whichever comes first, the reset's finished call or kQuitLimit: an answer after 40 ms
  // ends the wait then, a silent daemon holds it for 500 ms. The reset may still finish later
  // without a second Terminate.
  QuitDelay::Wait(
      kQuitLimit, this, [this](std::function<void()> finished) { ClearViewedForQuit(std::move(finished)); },
      [this] { emit Terminate(); });
}

void AppDelegate::ShowWindow() {
  if (window_) window_->ShowInFront();
}

}  // namespace corvane::app
