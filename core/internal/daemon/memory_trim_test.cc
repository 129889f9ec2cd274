/*
 * Drives MemoryTrim on a real timer service, with a counter in place of malloc_trim, to check how
 * asks, timers and trims pair up.
 */
#include "core/internal/daemon/memory_trim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvane::daemon {
namespace {

class MemoryTrimTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(timers_.Start().ok()); }

  std::function<void()> Counting() {
    return [this] {
      std::lock_guard lock(mu_);
      ++trims_;
      changed_.notify_all();
    };
  }
  void WaitForTrims(int n) {
    std::unique_lock lock(mu_);
    // The predicate is checked before sleeping, so a trim that already ran is not missed.
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [&] { return trims_ >= n; }));
  }

  ctx::TimerService timers_;
  std::mutex mu_;
  std::condition_variable changed_;
  int trims_ = 0;
};

TEST_F(MemoryTrimTest, AsksWhileOneIsPendingSetOneTimer) {
  // The hour keeps the first ask pending, so the other four return early.
  MemoryTrim trim(timers_, std::chrono::hours(1), Counting());
  for (int i = 0; i < 5; ++i) trim.Soon();
  EXPECT_EQ(timers_.Pending(), 1u);
}

TEST_F(MemoryTrimTest, AnAskAfterATrimTrimsAgain) {
  MemoryTrim trim(timers_, std::chrono::milliseconds(1), Counting());
  trim.Soon();
  WaitForTrims(1);
  // Not dropped as a duplicate: pending is cleared before the trim function counts.
  trim.Soon();
  WaitForTrims(2);
}

TEST_F(MemoryTrimTest, APendingTrimEndsWithItsOwner) {
  {
    MemoryTrim trim(timers_, std::chrono::hours(1), Counting());
    trim.Soon();
  }
  // The destructor at the block's end has stopped the timer.
  EXPECT_EQ(timers_.Pending(), 0u);
  std::lock_guard lock(mu_);
  EXPECT_EQ(trims_, 0);
}

}  // namespace
}  // namespace corvane::daemon
