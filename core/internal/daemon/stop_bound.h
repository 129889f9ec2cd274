// StopBound: the end of the daemon's stop, whatever still runs.
//
// The stop lets running calls go on for a grace period, cuts off what is
// left, then waits for every handler and task to return and closes the
// state. Something may still not let go: a library thread in a wait of its
// own, a handler stuck in the kernel. A stop that has not ended within its
// limit (kStopLimit) ends the process instead: the pid is cleared and the
// overrun callback, which ends the process, gets the stop's result.
//
//   StopBound bound(timers, lock, logger, kStopLimit, [](const errs::Error& result) { _Exit(...); });
//   ...
//   bound.Start(result);   // the stop begins
//   ...                    // the stop's clean-ups; the bound goes last
//
// Nothing answered is lost with it: the store and the event log hold every
// change they acknowledged in their files already (as after a crash, which
// both survive), the daemon's log writes each line at once, and the lock
// goes with the process.
#ifndef CORVANE_DAEMON_STOP_BOUND_H_
#define CORVANE_DAEMON_STOP_BOUND_H_

#include <functional>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/after_func.h"
#include "core/internal/ctx/timer_service.h"
#include "core/internal/daemon/serve.h"
#include "core/internal/errs/error.h"
#include "core/internal/log/logger.h"
#include "core/internal/sys/fd.h"

namespace corvane::daemon {

// How long a stop may take from its start to its last clean-up: the grace
// period, the cut-off and the clean-ups, leaving most of the second after
// the grace period for the process to end: a busy machine takes more than
// half a second to take a large process apart.
inline constexpr clock::Duration kStopLimit = kStopGrace + std::chrono::milliseconds(300);

class StopBound {
 public:
  // overrun ends the process with the status for the result; it is called
  // once, on the timer service's thread, limit after Start, and must not
  // return. An empty one leaves the stop unbounded (a daemon run inside
  // another program).
  StopBound(ctx::TimerService& timers, const sys::Fd& lock, log::Logger logger, clock::Duration limit,
            std::function<void(const errs::Error& result)> overrun);
  StopBound(const StopBound&) = delete;
  StopBound& operator=(const StopBound&) = delete;
  // The stop has ended in time.
  ~StopBound() = default;

  // The stop begins; result is what it will return.
  void Start(const errs::Error& result);

 private:
  ctx::TimerService& timers_;
  const sys::Fd& lock_;
  const log::Logger logger_;
  const clock::Duration limit_;
  const std::function<void(const errs::Error&)> overrun_;
  ctx::Registration timer_;  // last: stopped first
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_STOP_BOUND_H_
