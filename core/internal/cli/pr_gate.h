// RequirePullRequests: the protocol gate of the pull-request commands
// (ws new --pr, pr ls, pr checkout). Daemons before protocol minor 8 know
// no pull requests.
#ifndef CORVANE_CLI_PR_GATE_H_
#define CORVANE_CLI_PR_GATE_H_

#include "core/internal/cli/connect.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"

namespace corvane::cli {

// The first protocol minor that serves pull requests.
inline constexpr uint32_t kPullRequestsMinor = 8;

// Says Hello again on conn. Errors: "hello: <err>"; "orvikd is too old for
// pull requests (protocol %d, needs 8); restart it with the current app".
errs::Error RequirePullRequests(const ctx::Context& ctx, const Conn& conn);

// The same gate on the answer to the connection's own handshake
// (ConnectDaemon's hello): the second error only.
errs::Error RequirePullRequests(const v1::HelloResponse& hello);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_PR_GATE_H_
