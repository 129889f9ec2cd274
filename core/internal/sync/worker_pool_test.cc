/*
 * Tests order, parallel running, refusal and failed starts of the pool. Promises and futures hold
 * tasks at known points, so the results do not depend on timing or sleeps. The thread-limit case
 * runs in a forked child that reports through its exit code.
 */
#include "core/internal/sync/worker_pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "core/internal/testsupport/thread_limit.h"

namespace corvane::sync {
namespace {

TEST(WorkerPoolTest, RunsEveryTaskInOrder) {
  // With a single worker, tasks run one after another, so they can append to order without a lock;
  // Stop joins the worker before the string is read.
  WorkerPool pool(1, 100);
  ASSERT_TRUE(pool.Start().ok());
  std::string order;
  for (char c : std::string("abcdef")) ASSERT_TRUE(pool.Post([&order, c] { order += c; }));
  pool.Stop();
  EXPECT_EQ(order, "abcdef");
}

TEST(WorkerPoolTest, RunsTasksSideBySide) {
  WorkerPool pool(3, 10);
  ASSERT_TRUE(pool.Start().ok());
  // Each task waits until all three run at once.
  std::atomic<int> running{0};
  std::promise<void> all;
  std::shared_future<void> together = all.get_future().share();
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(pool.Post([&] {
      // fetch_add returns the value before the addition, so the third task to arrive sees 2 and
      // releases all three.
      if (running.fetch_add(1) == 2) all.set_value();
      together.wait();
    }));
  }
  EXPECT_EQ(together.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  pool.Stop();
}

TEST(WorkerPoolTest, RefusesBeyondTheBoundAndWhenNotRunning) {
  WorkerPool pool(1, 2);
  EXPECT_FALSE(pool.Post([] {}));  // not started
  ASSERT_TRUE(pool.Start().ok());
  EXPECT_FALSE(pool.Start().ok());

  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(pool.Post([&] {
    entered.set_value();
    released.wait();
  }));
  // Without this wait the first task might still be queued and take one of the two places, so the
  // second post below could be refused.
  entered.get_future().wait();  // the worker is busy, the queue empty
  std::atomic<int> ran{0};
  EXPECT_TRUE(pool.Post([&] { ran++; }));
  EXPECT_TRUE(pool.Post([&] { ran++; }));
  EXPECT_FALSE(pool.Post([&] { ran++; }));
  release.set_value();
  pool.Stop();  // runs what was queued
  EXPECT_EQ(ran.load(), 2);
  EXPECT_FALSE(pool.Post([] {}));
  pool.Stop();
}

TEST(WorkerPoolTest, StartFailsAtTheThreadLimit) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // Exit codes tell the failures apart: 2 when the limit could not be set up, 1 when Start
  // succeeded, 3 for a wrong message or an accepted task.
  if (pid == 0) {
    if (!testsupport::PrepareThreadLimit() || !testsupport::ReachThreadLimit()) _exit(2);
    WorkerPool pool(4, 10);
    errs::Error err = pool.Start();
    if (!err) _exit(1);
    // Nothing half-started stays behind: it refuses work.
    if (err.message().find("start worker thread") == std::string::npos || pool.Post([] {})) _exit(3);
    // _exit ends the child without running the exit handlers and buffered output inherited from
    // the test process.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace corvane::sync
