/*
 * Captures the login shell's variables and keeps the current list for concurrent readers.
 * CaptureEnv passes a failed capture on, while StartEnv logs it and falls back to ProcessEnv. Both
 * routes go through Sanitize before the list is returned.
 */
#include "core/internal/daemon/environ.h"

#include <mutex>

#include "core/internal/shellenv/capture.h"

extern char** environ;

namespace corvane::daemon {

namespace {

shellenv::Env ProcessEnv() {
  shellenv::Env env;
  // The array ends with a null entry, and environ itself can be null.
  for (char** e = ::environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace

std::shared_ptr<const shellenv::Env> Environment::Get() const {
  std::shared_lock lock(mu_);
  return env_;
}

void Environment::Set(shellenv::Env env) {
  // Built before locking, so that allocation holds up no reader.
  auto next = std::make_shared<const shellenv::Env>(std::move(env));
  std::unique_lock lock(mu_);
  env_ = std::move(next);
}

errs::Result<shellenv::Env> CaptureEnv(const ctx::Context& ctx) {
  auto captured = shellenv::Capture(ctx, shellenv::LoginShell(ctx));
  if (!captured.ok()) return captured.error();
  return shellenv::Sanitize(*captured);
}

shellenv::Env StartEnv(const ctx::Context& ctx, const log::Logger& logger) {
  auto captured = CaptureEnv(ctx);
  shellenv::Env env;
  if (captured.ok()) {
    env = std::move(*captured);
  } else {
    logger.Warn("capture login shell environment, using the daemon's own", {{"err", captured.error()}});
    env = shellenv::Sanitize(ProcessEnv());
  }
  logger.Info("environment captured", {{"keys", env.size()}});
  return env;
}

}  // namespace corvane::daemon
