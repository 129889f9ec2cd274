/*
 * Runs the service with real, short delays to check where functions run, that a stopped one does
 * not, and that deadlines still end contexts once the service is gone.
 */
#include "core/internal/ctx/timer_service.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace corvane::ctx {
namespace {

using namespace std::chrono_literals;

TEST(TimerService, AfterRunsOnceOnItsThreadUnlessStopped) {
  TimerService timers;
  ASSERT_TRUE(timers.Start().ok());
  std::promise<std::thread::id> ran;
  Registration fired = timers.After(10ms, [&] { ran.set_value(std::this_thread::get_id()); });
  bool stopped_ran = false;
  Registration stopped = timers.After(10ms, [&] { stopped_ran = true; });
  EXPECT_TRUE(stopped.Stop());
  EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
  EXPECT_FALSE(stopped_ran);
  // The loop erases an entry before running its function, and stopping the other registration let
  // its context go, which removed that entry.
  EXPECT_EQ(timers.Pending(), 0u);
}

TEST(TimerService, StoppedServiceLeavesDeadlinesLazy) {
  auto timers = std::make_unique<TimerService>();
  ASSERT_TRUE(timers->Start().ok());
  Context base = WithTimerService(Background(), *timers);
  auto [c, cancel] = WithTimeout(base, 20ms);
  timers->Stop();
  timers->Stop();
  timers.reset();
  // No thread is left to cancel c, so Wait returns because the clock has passed the deadline.
  c.Wait();
  EXPECT_EQ(c.Err(), ErrDeadlineExceeded);
}

TEST(TimerService, DeadlineEndsChildrenAndRunsFunctions) {
  TimerService timers;
  ASSERT_TRUE(timers.Start().ok());
  auto [c, cancel] = WithTimeout(WithTimerService(Background(), timers), 10ms);
  auto [child, cancel_child] = WithCancel(c);
  std::promise<errs::Error> seen;
  Registration reg = AfterFunc(child, [&, child = child] { seen.set_value(child.Err()); });
  EXPECT_EQ(seen.get_future().get(), ErrDeadlineExceeded);
}

}  // namespace
}  // namespace corvane::ctx
