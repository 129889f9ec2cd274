/*
 * Turns off absl's deadlock detection for every absl Mutex in the process.
 */
#include "core/internal/rpc/library_locks.h"

#include <absl/synchronization/mutex.h>

namespace corvane::rpc {

void SkipLibraryLockChecks() { absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore); }

}  // namespace corvane::rpc
