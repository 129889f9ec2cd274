// DaemonUnit: the daemon's systemd user unit, which the application writes
// so that `orvik daemon start` finds it (`systemctl --user show` says
// "loaded") and starts the daemon through the user's service manager.
//
// The unit is "<label>.service" in $XDG_CONFIG_HOME/systemd/user (label:
// io.mirelot.corvane.orvikd, or .dev.orvikd on the dev channel). It runs
// the given orvik as `orvik daemon` with ORVIK_SERVICE_LABEL set to the
// label (so the daemon knows the service manager runs it), KillMode=process
// (session hosts outlive the daemon) and Restart=on-failure.
//
//   DaemonUnit unit(orvikclient::BundledOrvik());
//   unit.Register(this, [] { /* start-up goes on */ });
//
// Register writes the unit only when its content differs from the file's
// (a hand-edited unit is rewritten, and a moved build re-points it), then
// runs `systemctl --user daemon-reload`. Unregister removes it and reloads.
// Neither ever fails: every problem (no systemctl, no user service manager,
// an unwritable folder) is logged to the "daemon" category and the call
// still finishes. systemctl runs asynchronously, 5 s at most per run, and
// only where a user manager can be reached (XDG_RUNTIME_DIR or
// DBUS_SESSION_BUS_ADDRESS set), as orvik does. Main thread only.
#ifndef CORVANE_APP_DAEMON_UNIT_H_
#define CORVANE_APP_DAEMON_UNIT_H_

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <string>

namespace corvane::app {

class DaemonUnit {
 public:
  static constexpr std::chrono::seconds kSystemctlLimit{5};

  explicit DaemonUnit(std::string orvik_path);

  // "<label>.service" of the build's channel.
  static QString Name();
  // The unit file's full path.
  static QString Path();
  // What the file holds after Register.
  QString Content() const;

  // done runs later on the main thread, unless receiver is gone by then.
  void Register(QObject* receiver, std::function<void()> done) const;
  void Unregister(QObject* receiver, std::function<void()> done) const;

 private:
  std::string orvik_path_;
};

}  // namespace corvane::app

#endif  // CORVANE_APP_DAEMON_UNIT_H_
