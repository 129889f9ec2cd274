/*
 * Runs TaskLoop against real threads and checks where closures run, when they run and what Stop
 * leaves behind. The tests hand it work through Post, After, Every, Offload and Call, then learn
 * the outcome from promises, atomics or a joined thread. Two of them hold an offloaded closure on
 * a shared future, so that Stop is called while that work may still be pending.
 */
#include "core/internal/loop/task_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/internal/testsupport/wait.h"

namespace corvane::loop {
namespace {

using namespace std::chrono_literals;

TEST(TaskLoopTest, PostsAndTimersRunOnTheLoopThread) {
  auto tasks = TaskLoop::Start(1);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  std::promise<std::thread::id> posted, timed;
  (*tasks)->Post([&] { posted.set_value(std::this_thread::get_id()); });
  (*tasks)->After(1ms, [&] { timed.set_value(std::this_thread::get_id()); });
  std::thread::id a = posted.get_future().get();
  EXPECT_NE(a, std::this_thread::get_id());
  EXPECT_EQ(timed.get_future().get(), a);
}

TEST(TaskLoopTest, EveryRepeatsUntilStop) {
  auto tasks = TaskLoop::Start(1);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  std::atomic<int> ticks{0};
  (*tasks)->Every(1ms, [&] { ticks++; });
  ASSERT_TRUE(testsupport::WaitUntil("three ticks", [&] { return ticks.load() >= 3; }));
  (*tasks)->Stop();
  // Read only after Stop returns. The sleep covers about twenty 1 ms periods, so a repeat that
  // outlived Stop would move the count.
  int stopped_at = ticks.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks.load(), stopped_at);
}

TEST(TaskLoopTest, BlockingWorkDoesNotStallTheLoop) {
  auto tasks = TaskLoop::Start(1);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE((*tasks)->Offload([released] { released.wait(); }));
  std::promise<void> timed;
  (*tasks)->After(1ms, [&] { timed.set_value(); });
  // The offloaded closure is still blocked here, since release is set only below. Were it on the
  // loop's thread, the timer could not fire and this wait would time out.
  EXPECT_EQ(timed.get_future().wait_for(10s), std::future_status::ready);
  release.set_value();
}

TEST(TaskLoopTest, StopRunsQueuedWorkThenRefusesMore) {
  auto tasks = TaskLoop::Start(1);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  ASSERT_TRUE((*tasks)->Offload([released, &ran] {
    released.wait();
    ran++;
  }));
  ASSERT_TRUE((*tasks)->Offload([&ran] { ran++; }));
  // Stop waits for the offloaded work, and the first closure waits for release. Calling Stop on
  // this thread would deadlock, because release is set after it.
  std::thread stopper([&] { (*tasks)->Stop(); });
  release.set_value();
  stopper.join();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_FALSE((*tasks)->Offload([&ran] { ran++; }));
  (*tasks)->Post([&ran] { ran++; });
  (*tasks)->Stop();
  EXPECT_EQ(ran.load(), 2);
}

TEST(TaskLoopTest, CallRunsOnTheLoopWhileItRunsAndOnTheCallerOnceStopped) {
  auto tasks = TaskLoop::Start(1);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  std::promise<std::thread::id> loop_thread;
  (*tasks)->Post([&] { loop_thread.set_value(std::this_thread::get_id()); });
  std::thread::id on;
  (*tasks)->Call([&] { on = std::this_thread::get_id(); });
  // A plain variable can be compared at once because Call returns only after its closure has run.
  EXPECT_EQ(on, loop_thread.get_future().get());

  // From a worker while the loop stops: after the loop's thread has ended.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> called{false};
  ASSERT_TRUE((*tasks)->Offload([&, released] {
    released.wait();
    (*tasks)->Call([&] { called = true; });
  }));
  std::thread stopper([&] { (*tasks)->Stop(); });
  // Whether Stop or the release wins the race is left open; in both orders the closure given to
  // Call must have run by the time Stop returns.
  release.set_value();
  stopper.join();
  EXPECT_TRUE(called.load());

  (*tasks)->Call([&] { on = std::this_thread::get_id(); });
  EXPECT_EQ(on, std::this_thread::get_id());
}

}  // namespace
}  // namespace corvane::loop
