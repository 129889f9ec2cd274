// The text of the usage commands: the report of `orvik usage` and the
// number formats it shares with `usage plans` and `usage prices`.
//
//   FormatTokens(999500) == "1.0M"     FormatUSD(99.995) == "$100"
//   FormatHours(3900)    == "1h 5m"    RangeText(...)    == "3 Mar – 9 Mar 2025"
//
// Money is the daemon's API-equivalent cost at list price; these functions
// only format. Dates are shown in the local time zone.
#ifndef CORVANE_CLI_USAGE_TEXT_H_
#define CORVANE_CLI_USAGE_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/cli/printer.h"
#include "core/internal/clock/duration.h"
#include "core/internal/clock/time.h"
#include "corvane/v1/usage.pb.h"

namespace corvane::cli {

std::string FormatTokens(int64_t n);
std::string FormatUSD(double v);
std::string FormatPercent(double r);
std::string FormatHours(int64_t seconds);
// cache_read / (input + cache_read + both cache writes), or "-".
std::string CacheShare(const v1::UsageTokens& t);
// "$3.20", "unpriced" or "$3.20 + unpriced".
std::string CostText(const v1::UsageCost& c);
// "claude" -> "Claude".
std::string AgentName(std::string_view id);
// "3 Mar – 9 Mar 2025", or "29 Dec 2024 – 4 Jan 2025" across a year.
std::string RangeText(clock::Time first, clock::Time last);
// "just now", "5 minutes ago", "47 hours ago", "2 days ago".
std::string FormatAgo(clock::Duration d);

// The table of `usage --by <by>` (project, workspace, agent, model or day).
struct UsageTableText {
  std::vector<std::string> Headers;
  std::vector<std::vector<std::string>> Rows;
};
UsageTableText UsageTable(const v1::UsageReport& r, std::string_view by);

// The whole text report; its only error is the table printer's.
errs::Error WriteUsage(const Printer& p, const v1::UsageReport& r, std::string_view by);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_USAGE_TEXT_H_
