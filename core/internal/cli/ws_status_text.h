// The lines of `ws status`: how a workspace's branch stands against its
// upstream and base, the git operation in progress, its pull request with
// CI, review and merge state, the failing checks and its stack. Pure
// functions over the workspace message, so they are tested apart from the
// daemon.
//
//   for (const std::string& line : StatusLines(ws, clock::Now(), hint)) out << line << '\n';
#ifndef CORVANE_CLI_WS_STATUS_TEXT_H_
#define CORVANE_CLI_WS_STATUS_TEXT_H_

#include <string>
#include <vector>

#include "core/internal/clock/time.h"
#include "corvane/v1/forge.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::cli {

// Each line is "%-8s %s": a label padded to 8, a blank, the value. The
// "branch" and "pr" lines are always there; "pr" says "not set up for
// <not_set_up>" without a pull request when not_set_up is not empty, else
// "none".
std::vector<std::string> StatusLines(const v1::Workspace& w, clock::Time now, const std::string& not_set_up);

// The host to name in the "not set up" hint: the workspace's forge host
// when it has no pull request and that host is listed in state NOT_SET_UP;
// else empty.
std::string NotSetUpHost(const v1::Workspace& w, const std::vector<v1::ForgeHost>& hosts);

// "just now" under a minute (and for times ahead of now), else "%dm ago",
// "%dh ago" or "%dd ago", truncated.
std::string AgeWord(clock::Time t, clock::Time now);

// "rebasing feature/x 3/7", "merging", ...; ", conflicts" added when set.
std::string OperationText(const v1::GitOperation& op);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_WS_STATUS_TEXT_H_
