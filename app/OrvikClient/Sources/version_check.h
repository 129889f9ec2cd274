// VersionCheck: restarts a daemon whose version differs from the app's, at
// most once per daemon version, and then uses it as it is.
//
//   check.RestartIfSkewed(hello.daemon_version(), [](bool restarted) { ... });
//
// Exact text comparison. A version seen for the first time is recorded,
// logged ("orvikd X differs from app Y, restarting it") and restarted
// through the launcher with the reason "app Y found daemon X"; the answer is
// true only when that restart succeeded. A version already restarted once
// answers false and logs "orvikd X still differs from app Y after a restart,
// keeping it" the first time. Never fails: a failed restart is logged
// ("restart orvikd: ...") and answers false. Main thread only.
#ifndef CORVANE_ORVIKCLIENT_VERSION_CHECK_H_
#define CORVANE_ORVIKCLIENT_VERSION_CHECK_H_

#include <functional>
#include <set>
#include <string>

#include "app/OrvikClient/Sources/daemon_launching.h"

namespace corvane::orvikclient {

class VersionCheck {
 public:
  VersionCheck(std::string client_version, DaemonLaunching* launcher)
      : client_version_(std::move(client_version)), launcher_(launcher) {}

  // done runs on the main thread, later or at once (when no restart is due).
  void RestartIfSkewed(const std::string& daemon_version, std::function<void(bool restarted)> done);

 private:
  std::string client_version_;
  DaemonLaunching* launcher_;
  std::set<std::string> restarted_;
  std::set<std::string> reported_;
};

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_VERSION_CHECK_H_
