/*
 * Bounds how long a stop may take: Start arms a timer which, after limit_, clears the PID through
 * the lock and hands result to overrun_. Without a callback no timer is armed.
 */
#include "core/internal/daemon/stop_bound.h"

#include "core/internal/unixsock/lock.h"

namespace corvane::daemon {

StopBound::StopBound(ctx::TimerService& timers, const sys::Fd& lock, log::Logger logger, clock::Duration limit,
                     std::function<void(const errs::Error& result)> overrun)
    : timers_(timers), lock_(lock), logger_(std::move(logger)), limit_(limit), overrun_(std::move(overrun)) {}

void StopBound::Start(const errs::Error& result) {
  if (!overrun_) return;
  timer_ = timers_.After(limit_, [this, result] {
    logger_.Warn("stop still running after its limit, exiting", {{"limit", limit_}});
    // Done before overrun_, which may not return; a failure is only logged, so it can't hold up
    // the exit.
    if (errs::Error err = unixsock::ClearPID(lock_)) logger_.Warn("clear pid", {{"err", err}});
    overrun_(result);
  });
}

}  // namespace corvane::daemon
