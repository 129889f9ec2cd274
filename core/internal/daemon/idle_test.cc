/*
 * Drives IdleWatcher with real timers and short time-outs. Watched supplies both callbacks: the
 * watcher probes the activity the test has set, and its fire records the time and wakes the
 * waiting test. Besides the firing time, the tests count looks and pending timers, which shows
 * that the watcher does not poll. Lower bounds on time are exact, while waits are generous, so a
 * slow machine does not break them.
 */
#include "core/internal/daemon/idle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The activity a watcher sees, set by the test, and when it fired.
class Watched {
 public:
  // EXPECT, since the ASSERT macros return from the function and cannot be used in a constructor.
  Watched() { EXPECT_TRUE(timers.Start().ok()); }

  Activity Probe() {
    std::lock_guard lock(mu);
    looks++;
    return now;
  }

  void Set(Activity a) {
    std::lock_guard lock(mu);
    now = a;
  }

  void Fire() {
    std::lock_guard lock(mu);
    fired = Clock::now();
    cv.notify_all();
  }

  // False when limit passes first. The epoch in fired means not yet, so a fire that came before
  // the wait is seen too.
  bool WaitFired(clock::Duration limit = 10s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return fired != Clock::time_point{}; });
  }

  int Looks() {
    std::lock_guard lock(mu);
    return looks;
  }

  // The watchers are declared after their Watched and so destroyed before it, which keeps this
  // service alive until they have stopped.
  ctx::TimerService timers;
  std::mutex mu;
  std::condition_variable cv;
  Activity now;
  int looks = 0;
  Clock::time_point fired;
};

TEST(IdleWatcher, FiresOnceIdleForTheTimeOut) {
  Watched w;
  // Taken before Start, so the watcher's own idle start cannot be earlier and the 50ms bound
  // holds.
  auto start = Clock::now();
  IdleWatcher watcher(50ms, w.timers, [&w] { return w.Probe(); }, [&w] { w.Fire(); });
  watcher.Start();
  ASSERT_TRUE(w.WaitFired());
  EXPECT_GE(w.fired, start + 50ms);
  // The start's look and the timer's.
  EXPECT_EQ(w.Looks(), 2);
}

TEST(IdleWatcher, BusyCountsFromTheEndOfTheWork) {
  // Each kind of activity keeps it from firing, with no timer meanwhile;
  // the idle time starts when the work ends.
  for (int which = 0; which < 3; ++which) {
    Watched w;
    Activity busy;
    if (which == 0) busy.connections = 1;
    if (which == 1) busy.active = 1;
    if (which == 2) busy.live = 1;
    w.Set(busy);
    IdleWatcher watcher(20ms, w.timers, [&w] { return w.Probe(); }, [&w] { w.Fire(); });
    watcher.Start();
    EXPECT_EQ(w.timers.Pending(), 0u) << which;
    EXPECT_FALSE(w.WaitFired(200ms)) << which;
    EXPECT_EQ(w.Looks(), 1) << which;

    w.Set(Activity{});
    auto idle = Clock::now();
    // This look finds the work gone after a busy one, so the idle time restarts now and the first
    // timer is armed.
    watcher.Changed();
    ASSERT_TRUE(w.WaitFired()) << which;
    EXPECT_GE(w.fired, idle + 20ms) << which;
  }
}

TEST(IdleWatcher, ALaterCloseRestartsTheTime) {
  // The last connection closed after the watcher started, between two
  // looks: the idle time counts from that close.
  Watched w;
  Activity closed;
  // A close set in the future makes the deadline about 220ms away; counted from Start it would be
  // 20ms, and the last check would fail.
  closed.last_change = Clock::now() + 200ms;
  w.Set(closed);
  IdleWatcher watcher(20ms, w.timers, [&w] { return w.Probe(); }, [&w] { w.Fire(); });
  watcher.Start();
  ASSERT_TRUE(w.WaitFired());
  EXPECT_GE(w.fired, closed.last_change + 20ms);
}

TEST(IdleWatcher, ChangesWhileIdleKeepOneTimer) {
  Watched w;
  IdleWatcher watcher(1h, w.timers, [&w] { return w.Probe(); }, [&w] { w.Fire(); });
  watcher.Start();
  for (int i = 0; i < 100; i++) watcher.Changed();
  EXPECT_EQ(w.timers.Pending(), 1u);
  // One look from Start and 100 from Changed; the first armed the timer and the others left it as
  // it was.
  EXPECT_EQ(w.Looks(), 101);
}

TEST(IdleWatcher, ZeroNeverWatchesAndStopEndsIt) {
  Watched w;
  {
    IdleWatcher never(0s, w.timers, [&w] { return w.Probe(); }, [] { FAIL(); });
    IdleWatcher negative(-1s, w.timers, [&w] { return w.Probe(); }, [] { FAIL(); });
    never.Start();
    negative.Start();
    never.Changed();
  }
  // Start returned before it set watching_, so even the Changed call ended before the probe.
  EXPECT_EQ(w.Looks(), 0);
  EXPECT_EQ(w.timers.Pending(), 0u);

  IdleWatcher stopped(30ms, w.timers, [&w] { return w.Probe(); }, [&w] { w.Fire(); });
  stopped.Start();
  stopped.Stop();
  // A late Changed must not arm a new timer once the watcher has stopped.
  stopped.Changed();
  EXPECT_EQ(w.timers.Pending(), 0u);
  EXPECT_FALSE(w.WaitFired(200ms));
}

}  // namespace
}  // namespace corvane::daemon
