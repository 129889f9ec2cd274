#include "core/internal/ctx/after_func.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace corvane::ctx {
namespace {

TEST(AfterFunc, RunsOnceOnAnotherThreadAfterCancel) {
  auto [c, cancel] = WithCancel(Background());
  std::promise<std::thread::id> ran;
  auto done = ran.get_future();
  Registration reg = AfterFunc(c, [&] { ran.set_value(std::this_thread::get_id()); });
  cancel();
  cancel();
  EXPECT_NE(done.get(), std::this_thread::get_id());
  EXPECT_FALSE(reg.Stop());
}

TEST(AfterFunc, StopKeepsFunctionFromRunning) {
  auto [c, cancel] = WithCancel(Background());
  std::atomic<bool> stopped_ran{false};
  Registration stopped = AfterFunc(c, [&] { stopped_ran = true; });
  EXPECT_TRUE(stopped.Stop());
  EXPECT_FALSE(stopped.Stop());
  {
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
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [child, cancel_child] = WithTimeout(parent, std::chrono::milliseconds(20));
  std::promise<errs::Error> seen;
  Registration reg = AfterFunc(child, [&, child = child] { seen.set_value(child.Err()); });
  EXPECT_EQ(seen.get_future().get(), ErrDeadlineExceeded);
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
  Registration inner;
  Registration reg = AfterFunc(a, [&, a = a, cancel_a = cancel_a, cancel_b = cancel_b] {
    cancel_a();  // its own context, already ended
    (void)a.Err();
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

TEST(AfterFunc, BackgroundNeverRuns) {
  std::atomic<bool> ran{false};
  Registration reg = AfterFunc(Background(), [&] { ran = true; });
  EXPECT_TRUE(reg.Stop());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace corvane::ctx
