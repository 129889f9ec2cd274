// Waiting in tests for something that raises no event the test can wait
// on: a socket that starts to listen, a process that changes its name.
//
//   ASSERT_TRUE(testsupport::WaitUntil("the daemon listens", [&] { return Answers(); }));
//
// This polls, with a back-off from 1 ms to 50 ms. It is the last resort:
// where the test holds a descriptor, a pidfd, a future or a condition for
// the thing, wait on that instead.
#ifndef CORVANE_TESTSUPPORT_WAIT_H_
#define CORVANE_TESTSUPPORT_WAIT_H_

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string_view>

#include "core/internal/clock/duration.h"

namespace corvane::testsupport {

// Generous, for a loaded machine; a test that passes never waits it out.
inline constexpr clock::Duration kWaitLimit = std::chrono::seconds(10);

// Calls cond until it returns true or limit has passed. Fails with
// "<what>: still not so after 10s" when it never held; cond is called one
// last time at the deadline.
::testing::AssertionResult WaitUntil(std::string_view what, const std::function<bool()>& cond,
                                     clock::Duration limit = kWaitLimit);

}  // namespace corvane::testsupport

#endif  // CORVANE_TESTSUPPORT_WAIT_H_
