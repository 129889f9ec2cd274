// DaemonLaunching: starting, restarting and stopping the daemon. The event
// stream and the main window hold it; DaemonLauncher is the real one, tests
// give their own.
//
// Every operation reports once, later, on the main thread.
#ifndef CORVANE_ORVIKCLIENT_DAEMON_LAUNCHING_H_
#define CORVANE_ORVIKCLIENT_DAEMON_LAUNCHING_H_

#include <functional>
#include <string>

#include "app/OrvikClient/Sources/launch_info.h"
#include "core/internal/errs/error.h"
#include "core/internal/errs/result.h"

namespace corvane::orvikclient {

class DaemonLaunching {
 public:
  virtual ~DaemonLaunching() = default;

  // Makes sure a daemon of the app's channel runs and describes it.
  virtual void EnsureRunning(std::function<void(errs::Result<LaunchInfo>)> done) = 0;
  // Restarts the daemon, recording reason.
  virtual void Restart(const std::string& reason, std::function<void(errs::Error)> done) = 0;
  // Stops the daemon.
  virtual void Kill(std::function<void(errs::Error)> done) = 0;
};

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_DAEMON_LAUNCHING_H_
