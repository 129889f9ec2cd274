// The idle watcher: fires once the daemon has had nothing to do for its idle
// time-out.
//
// Only three things count as activity: an open client connection, a call in
// flight (or other tracked work), and a live session. A connection that
// opens and closes between two looks still restarts the idle time from its
// close.
#ifndef CORVANE_DAEMON_IDLE_H_
#define CORVANE_DAEMON_IDLE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/context.h"

namespace corvane::daemon {

// What the watcher looks at on each tick.
struct Activity {
  int connections = 0;                              // open client connections
  std::chrono::steady_clock::time_point last_change;  // last open or close of one
  int64_t active = 0;                               // calls and tracked work in flight
  int64_t live = 0;                                 // live sessions
};

// How often the watcher looks: a quarter of the time-out, at most every
// second and at least every millisecond.
clock::Duration IdleTick(clock::Duration timeout);

class IdleWatcher {
 public:
  // Starts the watcher, unless timeout is zero or less (then it never
  // fires). fire runs once, on the watcher's thread. The watcher also ends,
  // without firing, when stopping ends.
  IdleWatcher(clock::Duration timeout, ctx::Context stopping, std::function<Activity()> probe,
              std::function<void()> fire);
  // Waits for the watcher's thread: end stopping first.
  ~IdleWatcher();

  IdleWatcher(const IdleWatcher&) = delete;
  IdleWatcher& operator=(const IdleWatcher&) = delete;

 private:
  std::thread thread_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_IDLE_H_
