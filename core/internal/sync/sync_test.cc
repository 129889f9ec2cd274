/*
 * Tests scope-exit calls and the wait counter, the first by recording call order in a string, the
 * second with real threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/sync/deferred.h"
#include "core/internal/sync/wait_group.h"

namespace corvane::sync {
namespace {

TEST(DeferredTest, RunsInReverseOrderOnEveryWayOut) {
  std::string order;
  auto f = [&](bool early) {
    Deferred first([&] { order += "1"; });
    Deferred second([&] { order += "2"; });
    if (early) return;
    order += "-";
  };
  f(true);
  f(false);
  // The early return adds "21" and the full run "-21", as destructors run last to first.
  EXPECT_EQ(order, "21-21");
  { Deferred empty(nullptr); }
}

TEST(WaitGroupTest, WaitsForEveryDone) {
  WaitGroup wg;
  wg.Wait();  // nothing in progress
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    wg.Add();
    threads.emplace_back([&] {
      finished.fetch_add(1);
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(finished.load(), 8);
  // Done does not end the thread, so each still needs a join.
  for (std::thread& t : threads) t.join();
}

}  // namespace
}  // namespace corvane::sync
