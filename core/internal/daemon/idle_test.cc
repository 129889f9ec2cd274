#include "core/internal/daemon/idle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/internal/testsupport/wait.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;

TEST(IdleTick, AQuarterOfTheTimeOutWithinBounds) {
  EXPECT_EQ(IdleTick(4s), 1s);
  EXPECT_EQ(IdleTick(10min), 1s);
  EXPECT_EQ(IdleTick(40ms), 10ms);
  EXPECT_EQ(IdleTick(2ms), 1ms);
}

// Counts the watcher's looks and lets a test wait for it to fire.
class Watched {
 public:
  Activity Probe() {
    int n = ++looks;
    Activity a;
    a.last_change = start;
    if (n <= busy_looks) a.connections = 1;
    return a;
  }

  void Fire() {
    std::lock_guard lock(mu);
    fired_at = looks.load();
    cv.notify_all();
  }

  bool WaitFired() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return fired_at > 0; });
  }

  int busy_looks = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<int> looks{0};
  std::mutex mu;
  std::condition_variable cv;
  int fired_at = 0;
};

TEST(IdleWatcher, FiresOnlyAfterTheBusyLooks) {
  Watched w;
  w.busy_looks = 20;
  auto [stopping, stop] = ctx::WithCancel(ctx::Background());
  IdleWatcher watcher(4ms, stopping, [&] { return w.Probe(); }, [&] { w.Fire(); });
  ASSERT_TRUE(w.WaitFired());
  EXPECT_GT(w.fired_at, w.busy_looks);
  stop();
}

TEST(IdleWatcher, CallsInFlightAndLiveSessionsKeepItBusy) {
  for (int which = 0; which < 2; ++which) {
    std::atomic<int> looks{0};
    std::atomic<bool> fired{false};
    auto [stopping, stop] = ctx::WithCancel(ctx::Background());
    {
      IdleWatcher watcher(
          2ms, stopping,
          [&] {
            looks++;
            Activity a;
            (which == 0 ? a.active : a.live) = 1;
            return a;
          },
          [&] { fired = true; });
      EXPECT_TRUE(testsupport::WaitUntil("50 looks", [&] { return looks >= 50; }));
      stop();
    }
    EXPECT_FALSE(fired) << which;
  }
}

TEST(IdleWatcher, ALaterCloseRestartsTheTime) {
  // The last connection closed after the watcher started, between two
  // looks: the idle time counts from that close.
  Watched w;
  w.start = std::chrono::steady_clock::now() + 200ms;
  auto [stopping, stop] = ctx::WithCancel(ctx::Background());
  IdleWatcher watcher(20ms, stopping, [&] { return w.Probe(); }, [&] { w.Fire(); });
  ASSERT_TRUE(w.WaitFired());
  EXPECT_GE(std::chrono::steady_clock::now(), w.start + 20ms);
  stop();
}

TEST(IdleWatcher, ZeroNeverWatchesAndStoppingEndsIt) {
  std::atomic<int> looks{0};
  auto [stopping, stop] = ctx::WithCancel(ctx::Background());
  {
    IdleWatcher never(0s, stopping, [&] { looks++; return Activity{}; }, [] { FAIL(); });
    IdleWatcher negative(-1s, stopping, [&] { looks++; return Activity{}; }, [] { FAIL(); });
  }
  EXPECT_EQ(looks, 0);
  {
    IdleWatcher long_one(1h, stopping, [] { return Activity{}; }, [] { FAIL(); });
    stop();  // the destructor returns once the watcher has seen this
  }
}

}  // namespace
}  // namespace corvane::daemon
