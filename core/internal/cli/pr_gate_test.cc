// The pull-request commands' gate on the daemon's handshake answer.
#include "core/internal/cli/pr_gate.h"

#include <gtest/gtest.h>

#include "corvane/v1/system.pb.h"

namespace corvane::cli {
namespace {

// Calls the overload that takes a HelloResponse, so no daemon or connection is needed. Minors 7
// and 8 sit on either side of the limit.
TEST(PullRequestGate, OnTheHandshakeAnswer) {
  struct Case {
    uint32_t minor;
    std::string want;  // empty: served
  } cases[] = {
      {0, "orvikd is too old for pull requests (protocol 0, needs 8); restart it with the current app"},
      {7, "orvikd is too old for pull requests (protocol 7, needs 8); restart it with the current app"},
      {8, ""},
      {9, ""},
  };
  for (const Case& c : cases) {
    v1::HelloResponse hello;
    hello.set_protocol_minor(c.minor);
    errs::Error err = RequirePullRequests(hello);
    // An absent error is compared as "", which is how the served cases are checked.
    EXPECT_EQ(err ? err.message() : "", c.want) << c.minor;
  }
}

}  // namespace
}  // namespace corvane::cli
