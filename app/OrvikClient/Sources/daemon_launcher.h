// DaemonLauncher: DaemonLaunching through the orvik program that ships
// beside the application, run as `orvik daemon start|restart|kill --json`
// with ORVIK_CHANNEL set to the app's channel.
//
//   DaemonLauncher launcher(BundledOrvik(), 5s, 20s, 10s);
//   launcher.EnsureRunning([](errs::Result<LaunchInfo> info) { ... });
//
// Failures are errs::Errors: a program that cannot be started
// ("run <path>: <reason>") or one carrying a DaemonLauncherError (timed out,
// failed with orvik's message, unexpected output, another channel). Nothing
// is logged on failure; successes log to the "daemon" category. Holds no
// state between calls; each call runs one child and several may run at
// once. Main thread only.
#ifndef CORVANE_ORVIKCLIENT_DAEMON_LAUNCHER_H_
#define CORVANE_ORVIKCLIENT_DAEMON_LAUNCHER_H_

#include <QObject>
#include <chrono>
#include <string>
#include <vector>

#include "app/OrvikClient/Sources/daemon_launching.h"
#include "app/OrvikClient/Sources/run_process.h"

namespace corvane::orvikclient {

// orvik in the application's own folder.
std::string BundledOrvik();

class DaemonLauncher : public QObject, public DaemonLaunching {
 public:
  DaemonLauncher(std::string orvik_path, std::chrono::milliseconds start_timeout,
                 std::chrono::milliseconds restart_timeout, std::chrono::milliseconds kill_timeout);

  void EnsureRunning(std::function<void(errs::Result<LaunchInfo>)> done) override;
  void Restart(const std::string& reason, std::function<void(errs::Error)> done) override;
  void Kill(std::function<void(errs::Error)> done) override;

 private:
  // Runs orvik with args; a time-out or a non-zero status becomes an error.
  void RunChecked(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                  std::function<void(errs::Result<ProcessResult>)> done);
  // RunChecked, then the output decoded and its channel checked.
  void Run(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
           std::function<void(errs::Result<LaunchInfo>)> done);

  std::string orvik_path_;
  std::chrono::milliseconds start_timeout_;
  std::chrono::milliseconds restart_timeout_;
  std::chrono::milliseconds kill_timeout_;
};

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_DAEMON_LAUNCHER_H_
