#include "core/internal/rpc/library_locks.h"

#include <absl/synchronization/mutex.h>
#include <gtest/gtest.h>

namespace corvane::rpc {
namespace {

// Two mutexes taken in both orders, one after the other, by one thread: no
// deadlock, but a cycle in the lock-order graph, which a lock-checking
// absl reports by aborting the process.
TEST(LibraryLocksTest, LocksTakenInBothOrdersPassOnceChecksAreSkipped) {
  SkipLibraryLockChecks();
  absl::Mutex a, b;
  {
    absl::MutexLock first(&a);
    absl::MutexLock second(&b);
  }
  {
    absl::MutexLock first(&b);
    absl::MutexLock second(&a);
  }
  // The mutexes still exclude: a held one cannot be taken again.
  absl::MutexLock held(&a);
  EXPECT_FALSE(a.TryLock());
}

}  // namespace
}  // namespace corvane::rpc
