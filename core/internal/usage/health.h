// Reading health: the store's per-agent-version line counts as wire
// messages, with a warning when reading looks incomplete (more than 1 % of
// at least 10 lines skipped, or 50 lines or more without a response):
//
//   Usage reading may be incomplete for Claude Code 2.1.3
#ifndef CORVANE_USAGE_HEALTH_H_
#define CORVANE_USAGE_HEALTH_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/internal/store/rows.h"
#include "corvane/v1/usage.pb.h"

namespace corvane::usage {

// "Claude Code" for "claude", "Codex" for "codex", else the id itself.
std::string AgentDisplayName(std::string_view agent);

// One message per row, in the same order.
std::vector<v1::UsageHealth> Health(const std::vector<store::UsageHealthRow>& rows);

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_HEALTH_H_
