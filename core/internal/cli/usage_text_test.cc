/*
 * Pins the exact text of the usage formatters and of the whole report. The first test feeds
 * boundary values to the number, cost and duration formatters. The fixture tests fix the local
 * zone to Europe/Berlin, because dates are printed in local time. The report test fills one
 * UsageReport by hand, prints it through a Printer that writes to a string stream, and then reuses
 * that message for the by-day table and for a relabelled report.
 */
#include "core/internal/cli/usage_text.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/internal/rpc/timestamp.h"
#include "core/internal/testsupport/time_zone.h"
#include "core/internal/usage/calendar.h"

namespace corvane::cli {
namespace {

using namespace std::chrono_literals;

TEST(UsageText, Numbers) {
  // Halves round up, so 1499 gives 1K and 1500 gives 2K. 999500 would round to 1000K, so it moves
  // to the next unit as 1.0M.
  struct {
    int64_t n;
    const char* want;
  } tokens[] = {{950, "950"}, {1000, "1K"}, {1499, "1K"}, {1500, "2K"}, {999499, "999K"}, {999500, "1.0M"},
                {12300000, "12.3M"}};
  for (const auto& c : tokens) EXPECT_EQ(FormatTokens(c.n), c.want) << c.n;
  // Cents are dropped once the rounded value reaches 100: 99.994 keeps them, 99.995 does not.
  // Negative amounts print as zero.
  struct {
    double v;
    const char* want;
  } usd[] = {{0, "$0.00"}, {99.994, "$99.99"}, {99.995, "$100"}, {1234.5, "$1,235"}, {-3, "$0.00"}, {100, "$100"}};
  for (const auto& c : usd) EXPECT_EQ(FormatUSD(c.v), c.want) << c.v;
  // A nonzero span under a minute stays distinct from none, and zero minutes are left out after
  // whole hours.
  struct {
    int64_t s;
    const char* want;
  } hours[] = {{0, "0m"}, {59, "<1m"}, {2700, "45m"}, {3600, "1h"}, {3900, "1h 5m"}};
  for (const auto& c : hours) EXPECT_EQ(FormatHours(c.s), c.want) << c.s;
  EXPECT_EQ(FormatPercent(0.734), "73%");
  // Units round down, so 90s is 1 minute. Hours run up to 47 and days start at 48h; a negative age
  // reads as "just now".
  struct {
    clock::Duration d;
    const char* want;
  } ago[] = {{-5s, "just now"}, {59s, "just now"}, {90s, "1 minute ago"}, {59min, "59 minutes ago"},
             {1h, "1 hour ago"}, {47h, "47 hours ago"}, {48h, "2 days ago"}};
  for (const auto& c : ago) EXPECT_EQ(FormatAgo(c.d), c.want);

  v1::UsageCost cost;
  EXPECT_EQ(CostText(cost), "$0.00");
  cost.set_unpriced_responses(2);
  EXPECT_EQ(CostText(cost), "unpriced");
  cost.set_usd(3.2);
  EXPECT_EQ(CostText(cost), "$3.20 + unpriced");
  EXPECT_EQ(AgentName("claude"), "Claude");
  EXPECT_EQ(AgentName(""), "");
  // Output tokens do not count towards the share: 75 / (25 + 75) is 75% despite the 1000 output
  // tokens. With no tokens at all there is nothing to divide by, hence "-".
  v1::UsageTokens t;
  EXPECT_EQ(CacheShare(t), "-");
  t.set_input(25);
  t.set_cache_read(75);
  t.set_output(1000);
  EXPECT_EQ(CacheShare(t), "75%");
}

class UsageReportText : public ::testing::Test {
 protected:
  clock::Time Day(int y, int m, int d) { return usage::Midnight(usage::Date{y, m, d}); }
  testsupport::ScopedTimeZone tz_{"Europe/Berlin"};
};

TEST_F(UsageReportText, Ranges) {
  EXPECT_EQ(RangeText(Day(2025, 3, 3), Day(2025, 3, 9)), "3 Mar \u2013 9 Mar 2025");
  EXPECT_EQ(RangeText(Day(2024, 12, 29), Day(2025, 1, 4)), "29 Dec 2024 \u2013 4 Jan 2025");
}

TEST_F(UsageReportText, WholeReport) {
  // The end of the report is exclusive: midnight of 3 Mar closes a range whose last day is 2 Mar.
  v1::UsageReport r;
  *r.mutable_from() = rpc::Timestamp(Day(2025, 3, 1));
  *r.mutable_to() = rpc::Timestamp(Day(2025, 3, 3));
  r.set_label("1 Mar \u2013 2 Mar 2025");
  v1::UsageTotals* t = r.mutable_totals();
  // The counts add up to 4500, printed as 5K, and 3000 / (1000 + 3000) agrees with the ratio set
  // below.
  t->mutable_tokens()->set_input(1000);
  t->mutable_tokens()->set_output(500);
  t->mutable_tokens()->set_cache_read(3000);
  t->mutable_cost()->set_usd(12.5);
  t->set_cache_hit_ratio(0.75);
  t->set_cache_savings_usd(0.81);
  t->set_agent_seconds(3900);
  t->set_plans_usd(20);
  t->set_imported_sessions(1);
  v1::UsageAgent* a = r.add_agents();
  a->set_agent("claude");
  a->mutable_cost()->set_usd(12.5);
  a->set_has_plan(true);
  a->set_plan_usd(20);
  v1::UsageGroup* p = r.add_projects();
  p->set_name("Shop");
  *p->mutable_totals() = *t;
  // This workspace gets no totals, so its row shows the zero forms and "-" for the cache share.
  v1::UsageGroup* w = p->add_workspaces();
  w->set_name("fix");
  w->set_removed(true);
  for (int d : {1, 2}) {
    v1::UsageBucket* b = r.add_buckets();
    *b->mutable_start() = rpc::Timestamp(Day(2025, 3, d));
    *b->mutable_end() = rpc::Timestamp(Day(2025, 3, d + 1));
    b->add_agents()->set_usd(d == 1 ? 12.5 : 0);
  }
  r.add_warnings()->set_warning("Usage reading may be incomplete for Codex");

  std::ostringstream out;
  Printer pr{.JSON = false, .Out = &out};
  ASSERT_TRUE(WriteUsage(pr, r, "project").ok());
  EXPECT_EQ(out.str(),
            "1 Mar \u2013 2 Mar 2025 \u00b7 costs are API-equivalent, list price\n"
            "\n"
            "Tokens                5K\n"
            "Cache hits            75% \u00b7 saved $0.81 at list price\n"
            "Cost                  $12.50 API-equivalent\n"
            "Plans                 $20.00\n"
            "Agent time            1h 5m\n"
            "Agents waited on you  0m\n"
            "Includes 1 session imported from before analytics (approximate)\n"
            "\n"
            "Claude: $12.50 API-equivalent in 1 Mar \u2013 2 Mar 2025, plan $20.00\n"
            "\n"
            "NAME             TOKENS  CACHE  COST    PRS  AGENT TIME  WAITED\n"
            "Shop             5K      75%    $12.50  0    1h 5m       0m\n"
            "  fix (removed)  0       -      $0.00   0    0m          0m\n"
            "\n"
            "Warning: Usage reading may be incomplete for Codex\n");

  UsageTableText days = UsageTable(r, "day");
  ASSERT_EQ(days.Headers, (std::vector<std::string>{"DAY", "CLAUDE", "PRS"}));
  ASSERT_EQ(days.Rows.size(), 2u);
  EXPECT_EQ(days.Rows[0], (std::vector<std::string>{"1 Mar", "$12.50", "0"}));
  EXPECT_TRUE(UsageTable(v1::UsageReport(), "workspace").Rows.empty());

  // A label that is a name rather than a range gets the dates added in brackets, and appears in
  // lower case inside the agent's line.
  r.set_label("This month");
  std::ostringstream month;
  Printer pm{.JSON = false, .Out = &month};
  ASSERT_TRUE(WriteUsage(pm, r, "agent").ok());
  EXPECT_NE(month.str().find("This month (1 Mar \u2013 2 Mar 2025) \u00b7"), std::string::npos);
  EXPECT_NE(month.str().find("API-equivalent this month, plan"), std::string::npos);
}

}  // namespace
}  // namespace corvane::cli
