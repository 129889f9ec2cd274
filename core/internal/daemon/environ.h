// The environment of the user's login shell, which every git command,
// session and script of the daemon runs with.
//
// The daemon itself may have been started with a bare environment (by the
// service manager, or detached from a terminal), so it captures the login
// shell's once at start and again on request (RefreshEnv).
#ifndef CORVANE_DAEMON_ENVIRON_H_
#define CORVANE_DAEMON_ENVIRON_H_

#include <memory>
#include <shared_mutex>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/log/logger.h"
#include "core/internal/shellenv/env.h"

namespace corvane::daemon {

// The current captured environment. Lists handed out are shared and never
// changed: Set replaces the list, so a reader keeps the one it got.
class Environment {
 public:
  explicit Environment(shellenv::Env env) : env_(std::make_shared<const shellenv::Env>(std::move(env))) {}

  std::shared_ptr<const shellenv::Env> Get() const;
  void Set(shellenv::Env env);

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<const shellenv::Env> env_;  // guarded by mu_
};

// Runs the user's login shell and returns its environment, sanitized. The
// capture's errors come back unchanged.
errs::Result<shellenv::Env> CaptureEnv(const ctx::Context& ctx);

// The environment to start with: the login shell's, or this process's own
// (sanitized) when the capture fails, with a warning. Never fails.
shellenv::Env StartEnv(const ctx::Context& ctx, const log::Logger& logger);

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_ENVIRON_H_
