/*
 * Keeps each stop reason as a flag under one mutex, and a blocking wait turns the flags into one
 * reason.
 */
#include "core/internal/daemon/stop_requests.h"

namespace corvane::daemon {

bool StopRequests::Restart() {
  std::lock_guard lock(mu_);
  if (restart_) return false;
  restart_ = true;
  ready_.notify_all();
  return true;
}

void StopRequests::Idle() {
  std::lock_guard lock(mu_);
  idle_ = true;
  ready_.notify_all();
}

void StopRequests::Signal() {
  std::lock_guard lock(mu_);
  signal_ = true;
  ready_.notify_all();
}

StopReason StopRequests::Wait() {
  std::unique_lock lock(mu_);
  ready_.wait(lock, [this] { return restart_ || idle_ || signal_; });
  // No flag is ever cleared; a restart outranks idle, and idle outranks a signal.
  if (restart_) return StopReason::kRestart;
  if (idle_) return StopReason::kIdle;
  return StopReason::kSignal;
}

}  // namespace corvane::daemon
