// AppDelegate: the program's start-up and quit, and the objects that live
// as long as the process.
//
// Start, in this order: "--unregister" among the arguments removes the
// daemon's unit and ends the program, starting nothing else; a second start
// on the same session bus shows the first one's window and ends; otherwise
// the daemon's unit is written (DaemonUnit), the launcher, the event stream
// and the mirror are made, the stream's updates are applied to the mirror
// and dispatched (banners, the token hand-over), the terminal application
// object and the updater are made, the window is shown with its menu, the
// launcher badge and the terminal settings follow the mirror, and once the
// unit is in place the stream starts (which runs `orvik daemon start`).
//
//   AppDelegate app({.orvik_path = orvikclient::BundledOrvik(), .arguments = qApp->arguments()});
//   QObject::connect(&app, &AppDelegate::Terminate, qApp, &QCoreApplication::quit);
//   app.Start();
//
// Quit (RequestQuit: the Quit item, SIGTERM) tells the daemon that no
// session is viewed and waits for that at most kQuitLimit, so a slow or
// stopped daemon never holds the program up. Closing the window leaves the
// program running. Main thread only.
#ifndef CORVANE_APP_APP_DELEGATE_H_
#define CORVANE_APP_APP_DELEGATE_H_

#include <QDBusConnection>
#include <QMenuBar>
#include <QObject>
#include <QSettings>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/Notifications/notification_poster.h"
#include "app/Corvane/Settings/forge_keychain.h"
#include "app/Corvane/Settings/forge_token_sync.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/viewed_tracker.h"
#include "app/Corvane/Updates/updater.h"
#include "app/Corvane/daemon_unit.h"
#include "app/Corvane/key_route.h"
#include "app/Corvane/launcher_badge.h"
#include "app/Corvane/program_window.h"
#include "app/Corvane/single_instance.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "app/Vitrel/Sources/terminal_app.h"

namespace corvane::app {

class AppDelegate : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kQuitLimit{500};
  static constexpr std::chrono::seconds kStartTimeout{5};
  static constexpr std::chrono::seconds kRestartTimeout{20};
  static constexpr std::chrono::seconds kKillTimeout{10};

  struct Options {
    std::string orvik_path;  // the orvik beside the program
    QStringList arguments;   // the launch arguments
    QDBusConnection bus = QDBusConnection::sessionBus();
  };

  explicit AppDelegate(Options options, QObject* parent = nullptr);
  ~AppDelegate() override;

  // Start-up (above). Once.
  void Start();
  // Quit (above); Terminate follows. Before the window exists (start-up
  // stopped or not yet run), Terminate comes at once.
  void RequestQuit();
  // Shows the window in front, when there is one.
  void ShowWindow();

  // What start-up made; null before and when it stopped early.
  state::DaemonState* state() const { return state_.get(); }
  vitrel::TerminalApp* terminal_app() const { return terminal_.get(); }
  window::MainWindowController* window() const { return window_.get(); }
  updates::Updater* updater() const { return updater_.get(); }
  // The one token hand-over, for the accounts model.
  settings::ForgeTokenSync* token_sync() const { return token_sync_.get(); }

 Q_SIGNALS:
  // The program may end now.
  void Terminate();

 private:
  void StartUp();
  // One update of the event stream: into the mirror, then dispatched.
  void Follow(const corvane::orvikclient::StreamUpdate& update);
  void FollowUnreadCount();
  void FollowTerminalSettings();

  // The banner poster; none without a session bus, which skips banners.
  void BuildPoster();
  // Hands the stored forge tokens of every forge host of the mirror, in
  // host name order, to the daemon; after each snapshot and reconnection.
  // Not awaited.
  void StartTokenHandOver();
  // The quit's reset of the viewed session; finished when the daemon
  // answered (or the call failed).
  void ClearViewedForQuit(std::function<void()> finished);

  Options options_;
  DaemonUnit unit_;
  std::unique_ptr<SingleInstance> instance_;
  std::unique_ptr<orvikclient::DaemonLauncher> launcher_;
  std::unique_ptr<orvikclient::EventStream> stream_;
  std::unique_ptr<state::DaemonState> state_;
  std::optional<state::DaemonCommands> commands_;
  std::unique_ptr<settings::ForgeKeychain> keychain_;
  std::unique_ptr<settings::ForgeTokenSync> token_sync_;
  std::unique_ptr<vitrel::TerminalApp> terminal_;
  std::unique_ptr<updates::Updater> updater_;
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<window::MainWindowController> window_;
  LauncherBadge badge_;
  std::unique_ptr<notifications::NotificationPoster> poster_;
  KeyRouteFilter key_route_;
  bool started_ = false;
  bool quitting_ = false;
};

}  // namespace corvane::app

#endif  // CORVANE_APP_APP_DELEGATE_H_
