// The idle watcher: fires once the daemon has had nothing to do for its idle
// time-out.
//
// Only three things count as activity: an open client connection, a call in
// flight (or other tracked work), and a live session. The watcher does not
// tick: it looks when told that one of them changed, and while the daemon is
// idle it keeps one timer, armed at the idle deadline; while it is busy,
// none. A connection that opens and closes between two looks still restarts
// the idle time from its close.
#ifndef CORVANE_DAEMON_IDLE_H_
#define CORVANE_DAEMON_IDLE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/after_func.h"
#include "core/internal/ctx/timer_service.h"

namespace corvane::daemon {

// What the watcher looks at.
struct Activity {
  int connections = 0;                              // open client connections
  std::chrono::steady_clock::time_point last_change;  // last open or close of one
  int64_t active = 0;                               // calls and tracked work in flight
  int64_t live = 0;                                 // live sessions
};

class IdleWatcher {
 public:
  // Does nothing before Start. fire runs once, on the thread of timers
  // (which must outlive the watcher) or of a late Changed, with the
  // watcher's lock held: it must not block.
  IdleWatcher(clock::Duration timeout, ctx::TimerService& timers, std::function<Activity()> probe,
              std::function<void()> fire);
  ~IdleWatcher() { Stop(); }

  IdleWatcher(const IdleWatcher&) = delete;
  IdleWatcher& operator=(const IdleWatcher&) = delete;

  // Takes the first look; the idle time counts from now. Nothing when
  // timeout is zero or less: the watcher never fires.
  void Start();
  // Something the probe reports may have changed: looks again. Safe from
  // any thread, cheap while the daemon is busy; must not be called with a
  // lock held that the probe takes.
  void Changed() { Look(); }
  // Ends the watching; fire does not run once this has returned.
  void Stop();

 private:
  void Look();

  const clock::Duration timeout_;
  ctx::TimerService& timers_;
  const std::function<Activity()> probe_;
  const std::function<void()> fire_;

  std::mutex mu_;
  bool watching_ = false;  // guarded by mu_; between Start and Stop or the fire
  bool busy_ = false;      // guarded by mu_; at the last look
  std::chrono::steady_clock::time_point idle_since_;  // guarded by mu_
  std::chrono::steady_clock::time_point armed_;       // guarded by mu_; the timer's time, epoch for none
  ctx::Registration timer_;                           // guarded by mu_
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_IDLE_H_
