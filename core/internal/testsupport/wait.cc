/*
 * Polls a condition against a steady clock, so changes to the system time do not shift the
 * deadline.
 */
#include "core/internal/testsupport/wait.h"

#include <algorithm>
#include <thread>

namespace corvane::testsupport {

::testing::AssertionResult WaitUntil(std::string_view what, const std::function<bool()>& cond,
                                     clock::Duration limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  clock::Duration pause = std::chrono::milliseconds(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms.
    pause = std::min<clock::Duration>(pause * 2, std::chrono::milliseconds(50));
  }
  // Catches a condition that came true during the last pause.
  if (cond()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": still not so after " << clock::FormatDuration(limit);
}

}  // namespace corvane::testsupport
