/*
 * Checks when a registered function runs, on which thread, and what Stop reports before, during
 * and after the run. Promises and thread joins order the steps between threads, so results can be
 * read once they return. Where a test must show that a function did not run, it ends the context
 * first and then looks at a flag. Contexts end here by a cancel function, by a deadline with or
 * without a TimerService, or through a parent.
 */
#include "core/internal/ctx/after_func.h"

#include "core/internal/ctx/timer_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace corvane::ctx {
namespace {

TEST(AfterFunc, RunsOnceOnTheCancellingThread) {
  auto [c, cancel] = WithCancel(Background());
  int runs = 0;
  std::thread::id ran_on;
  Registration reg = AfterFunc(c, [&] {
    runs++;
    ran_on = std::this_thread::get_id();
  });
  std::thread canceller([cancel = cancel] { cancel(); });
  // Read before join, because a joined std::thread reports the empty id.
  std::thread::id canceller_id = canceller.get_id();
  canceller.join();
  // The second cancel finds the context ended, so runs must stay at 1.
  cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ran_on, canceller_id);
  EXPECT_FALSE(reg.Stop());
}

TEST(AfterFunc, StopWaitsForARunningFunction) {
  auto [c, cancel] = WithCancel(Background());
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future();
  auto state = std::make_unique<int>(0);
  Registration reg = AfterFunc(c, [&, p = state.get()] {
    started.set_value();
    released.wait();
    *p = 1;  // must not outlive the Stop below
  });
  std::thread canceller([cancel = cancel] { cancel(); });
  started.get_future().wait();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    EXPECT_FALSE(reg.Stop());
    stopped = true;
  });
  // Gives the stopper time to reach Stop. On a slow machine the check below may pass without
  // testing anything, but it cannot fail wrongly, since the function is held until release is set.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(stopped);
  release.set_value();
  stopper.join();
  EXPECT_EQ(*state, 1);
  // Freed before canceller is joined: only the wait inside Stop guarantees that the function is
  // done with the pointer.
  state.reset();
  canceller.join();
}

TEST(AfterFunc, FunctionMayStopItsOwnRegistration) {
  auto [c, cancel] = WithCancel(Background());
  Registration reg;
  // Starts true, so the false expected below also proves that the function ran.
  bool stopped_self = true;
  reg = AfterFunc(c, [&] { stopped_self = reg.Stop(); });
  cancel();
  EXPECT_FALSE(stopped_self);
}

TEST(AfterFunc, StopKeepsFunctionFromRunning) {
  auto [c, cancel] = WithCancel(Background());
  std::atomic<bool> stopped_ran{false};
  Registration stopped = AfterFunc(c, [&] { stopped_ran = true; });
  EXPECT_TRUE(stopped.Stop());
  EXPECT_FALSE(stopped.Stop());
  {
    // Its destructor stops it at the closing brace, before the context ends.
    Registration dropped = AfterFunc(c, [&] { stopped_ran = true; });
  }
  // Functions run in order, so once this one has run the others would have.
  std::promise<void> last;
  Registration marker = AfterFunc(c, [&] { last.set_value(); });
  cancel();
  last.get_future().get();
  EXPECT_FALSE(stopped_ran);
}

TEST(AfterFunc, EndedContextRunsAtOnce) {
  auto [c, cancel] = WithCancel(Background());
  cancel();
  std::promise<void> ran;
  Registration reg = AfterFunc(c, [&] { ran.set_value(); });
  ran.get_future().get();
  EXPECT_FALSE(reg.Stop());
}

TEST(AfterFunc, RunsOnDeadlineAndThroughParents) {
  TimerService timers;
  ASSERT_TRUE(timers.Start().ok());
  auto [parent, cancel_parent] = WithCancel(WithTimerService(Background(), timers));
  auto [child, cancel_child] = WithTimeout(parent, std::chrono::milliseconds(20));
  std::promise<errs::Error> seen;
  Registration reg = AfterFunc(child, [&, child = child] { seen.set_value(child.Err()); });
  // Nothing here cancels or polls the child, so the value can only arrive when the timer service
  // ends it after 20 ms.
  EXPECT_EQ(seen.get_future().get(), ErrDeadlineExceeded);
  // The deadline belongs to the child alone; ending a child leaves its parent live.
  EXPECT_FALSE(parent.Done());

  auto [grandchild, cancel_grandchild] = WithCancel(parent);
  std::promise<void> ran;
  Registration reg2 = AfterFunc(grandchild, [&] { ran.set_value(); });
  cancel_parent();
  ran.get_future().get();
}

TEST(AfterFunc, MayCancelContextsAndRegisterMore) {
  auto [a, cancel_a] = WithCancel(Background());
  auto [b, cancel_b] = WithCancel(Background());
  std::promise<void> chained;
  // Declared before reg and so destroyed after it, which keeps inner valid for as long as the
  // function that assigns it can run.
  Registration inner;
  Registration reg = AfterFunc(a, [&, a = a, cancel_a = cancel_a, cancel_b = cancel_b] {
    cancel_a();  // its own context, already ended
    (void)a.Err();
    // Registers on b while a's function is still running; the cancel_b below then runs the new
    // function nested inside this one.
    inner = AfterFunc(b, [&] { chained.set_value(); });
    cancel_b();
  });
  cancel_a();
  chained.get_future().get();
  EXPECT_TRUE(b.Done());
}

TEST(AfterFunc, MovedRegistrationStillStops) {
  auto [c, cancel] = WithCancel(Background());
  std::atomic<bool> ran{false};
  Registration first = AfterFunc(c, [&] { ran = true; });
  Registration second = std::move(first);
  // The move left first with id 0, so its Stop has nothing to remove and second alone controls the
  // function.
  EXPECT_FALSE(first.Stop());
  EXPECT_TRUE(second.Stop());
  Registration never_set;
  EXPECT_FALSE(never_set.Stop());
  std::promise<void> last;
  Registration marker = AfterFunc(c, [&] { last.set_value(); });
  cancel();
  last.get_future().get();
  EXPECT_FALSE(ran);
}

TEST(AfterFunc, PassedDeadlineWithoutTimersRunsAtOnce) {
  auto [c, cancel] = WithTimeout(Background(), std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  bool ran = false;
  Registration reg = AfterFunc(c, [&] { ran = true; });
  // A plain bool is enough: without a timer service AfterFunc itself notices the passed deadline
  // and runs the function on this thread.
  EXPECT_TRUE(ran);
  EXPECT_EQ(c.Err(), ErrDeadlineExceeded);
}

TEST(AfterFunc, BackgroundNeverRuns) {
  std::atomic<bool> ran{false};
  Registration reg = AfterFunc(Background(), [&] { ran = true; });
  // True shows that the background context does register the function, although it will not run
  // it.
  EXPECT_TRUE(reg.Stop());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace corvane::ctx
