// Timers for the notification store: run a function once, after a delay.
//
//   notify::StopFunc stop = notify::SystemAfterFunc(std::chrono::milliseconds(500), release);
//   ...
//   stop();   // release will not run, unless it has started already
//
// The store takes the timer as a function, so tests can drive time by hand.
#ifndef CORVANE_NOTIFY_TIMER_H_
#define CORVANE_NOTIFY_TIMER_H_

#include <functional>

#include "core/internal/clock/duration.h"

namespace corvane::notify {

// Stops a timer. Calling it again, or after the function ran, does nothing.
using StopFunc = std::function<void()>;

// Starts a timer that runs f once after d, never from inside this call;
// returns the timer's stop function.
using AfterFunc = std::function<StopFunc(clock::Duration d, std::function<void()> f)>;

// The system timer. It holds no thread of its own: the delay is a deadline
// of a cancellation context, and f runs on the contexts' shared callback
// thread, so f must be short and must not block for long.
StopFunc SystemAfterFunc(clock::Duration d, std::function<void()> f);

}  // namespace corvane::notify

#endif  // CORVANE_NOTIFY_TIMER_H_
