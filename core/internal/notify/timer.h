// Timers for the notification store: run a function once, after a delay.
//
//   notify::AfterFunc after = notify::TimerAfterFunc(timers);
//   notify::StopFunc stop = after(std::chrono::milliseconds(500), release);
//   ...
//   stop();   // release will not run, unless it has started already
//
// The store takes the timer as a function, so tests can drive time by hand.
#ifndef CORVANE_NOTIFY_TIMER_H_
#define CORVANE_NOTIFY_TIMER_H_

#include <functional>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/timer_service.h"

namespace corvane::notify {

// Stops a timer. Calling it again, or after the function ran, does nothing.
using StopFunc = std::function<void()>;

// Starts a timer that runs f once after d, never from inside this call;
// returns the timer's stop function.
using AfterFunc = std::function<StopFunc(clock::Duration d, std::function<void()> f)>;

// Timers on timers, which must outlive them: f runs on its thread, so f
// must be short and must not block for long. Stopping does not wait for a
// run of f already in progress.
AfterFunc TimerAfterFunc(ctx::TimerService& timers);

}  // namespace corvane::notify

#endif  // CORVANE_NOTIFY_TIMER_H_
