/*
 * Two sets of version texts steer one function: the first insertion into each set lets its branch
 * act, and a repeat falls through to the plain false answer.
 */
#include "app/OrvikClient/Sources/version_check.h"

#include "app/OrvikClient/Sources/log.h"

namespace corvane::orvikclient {

void VersionCheck::RestartIfSkewed(const std::string& daemon_version, std::function<void(bool restarted)> done) {
  if (daemon_version == client_version_) return done(false);
  // The version is recorded before the restart has an outcome, so a failed restart uses up its one
  // try, and a second ask while the restart is pending answers false at once.
  if (restarted_.insert(daemon_version).second) {
    qCInfo(DaemonLog, "orvikd %s differs from app %s, restarting it", daemon_version.c_str(), client_version_.c_str());
    launcher_->Restart("app " + client_version_ + " found daemon " + daemon_version,
                       [done = std::move(done)](errs::Error err) {
                         if (!err.ok()) {
                           qCCritical(DaemonLog, "restart orvikd: %s", err.message().c_str());
                           return done(false);
                         }
                         done(true);
                       });
    return;
  }
  if (reported_.insert(daemon_version).second) {
    qCInfo(DaemonLog, "orvikd %s still differs from app %s after a restart, keeping it", daemon_version.c_str(),
           client_version_.c_str());
  }
  done(false);
}

}  // namespace corvane::orvikclient
