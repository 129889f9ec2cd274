/*
 * Tests BuildReport end to end against a test store. SetUp prices a single model and registers the
 * transcript file that Add commits responses to; Build runs a request and hands back the report.
 * Times are local midnights in March 2025 plus hours, under a fixed time zone, so the expected day
 * buckets do not depend on the machine.
 */
#include "core/internal/usage/report.h"

#include <gtest/gtest.h>

#include "core/internal/store/test_store.h"
#include "core/internal/testsupport/time_zone.h"
#include "core/internal/usage/calendar.h"
#include "core/internal/usage/period.h"

namespace corvane::usage {
namespace {

using store::testing::NewProject;
using store::testing::NewWorkspace;

// Counts hours from local midnight, so the result depends on the zone in force at the time of the
// call.
clock::Time At(int d, int hour) { return Midnight(Date{2025, 3, d}).Add(std::chrono::hours(hour)); }

class ReportTest : public store::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Seed();
    // Prices are dollars per million tokens, as the sums in TotalsCostsAndGroups show. Any model
    // other than sonnet has no price here.
    pricing::Model m;
    m.Input = 3;
    m.Output = 15;
    m.CacheRead = 0.3;
    m.CacheWrite5m = 3.75;
    m.CacheWrite1h = 6;
    in_.Prices.Models["sonnet"] = m;
    in_.Store = &st();
    in_.PriceSource = "builtin";
    in_.Now = At(20, 12);
    // Add commits its responses under this path, so the file is registered before a test body
    // runs.
    store::TranscriptFile f;
    f.Path = "/t/a.jsonl";
    f.Agent = "claude";
    f.AgentSessionID = "conv";
    ASSERT_TRUE(st().Transcripts().RegisterTranscript(ctx_, f).ok());
  }

  // Stores one response. A non-empty project also sets workspace w1, while an empty one leaves
  // both blank and ends up under Unattributed. A failed ASSERT_TRUE leaves this function alone,
  // and the calling test goes on.
  void Add(const std::string& key, const std::string& model, clock::Time at, const std::string& project,
           int64_t input, int64_t output, int64_t cache_read = 0, const std::string& agent = "claude") {
    store::UsageResponse r;
    r.DedupeKey = key;
    r.Agent = agent;
    r.AgentSessionID = "conv";
    r.WorkspaceID = project.empty() ? "" : "w1";
    r.ProjectID = project;
    r.Model = model;
    r.At = at;
    r.Input = input;
    r.Output = output;
    r.CacheRead = cache_read;
    auto n = st().Transcripts().CommitTranscriptRead(ctx_, "/t/a.jsonl", 1, 1, 1, "{}", {r}, {}, at);
    ASSERT_TRUE(n.ok()) << n.error();
  }

  v1::UsageReport Build(const std::string& period, const std::string& project = "",
                        v1::UsageBucketSize bucket = v1::USAGE_BUCKET_SIZE_UNSPECIFIED) {
    v1::GetUsageRequest req;
    req.set_period(period);
    req.set_project_id(project);
    req.set_bucket(bucket);
    auto r = BuildReport(ctx_, in_, req);
    // EXPECT is used because ASSERT needs a function that returns void. On failure the caller gets
    // an empty report.
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : v1::UsageReport{};
  }

  // Constructed with the fixture, so the zone is in force before SetUp calls At.
  testsupport::ScopedTimeZone tz_{"Europe/Berlin"};
  ReportInput in_;
};

TEST_F(ReportTest, EmptyPeriod) {
  v1::UsageReport r = Build("2025-03-01..2025-03-07");
  EXPECT_EQ(r.label(), "1 Mar – 7 Mar 2025");
  EXPECT_EQ(r.totals().tokens().input(), 0);
  EXPECT_EQ(r.agents_size(), 0);
  EXPECT_EQ(r.models_size(), 0);
  EXPECT_EQ(r.projects_size(), 0);
  ASSERT_EQ(r.buckets_size(), 7);
  EXPECT_EQ(r.buckets(0).agents_size(), 0);
  EXPECT_EQ(r.price_source(), "builtin");
  EXPECT_FALSE(r.has_prices_updated_at());
}

TEST_F(ReportTest, TotalsCostsAndGroups) {
  Add("a", "sonnet", At(3, 10), "p1", 1000000, 100000, 2000000);
  Add("b", "sonnet", At(4, 23), "", 500000, 0);
  Add("c", "mystery", At(4, 1), "p1", 10, 10);
  Add("d", "gpt-5", At(5, 1), "p1", 10, 10, 0, "codex");
  Add("out", "sonnet", At(9, 1), "p1", 1, 1);  // after the period
  v1::UsageReport r = Build("2025-03-01..2025-03-07");

  // 1M input at 3, 0.1M output at 15, 2M cache reads at 0.3; then 0.5M input.
  const double a = 3 + 1.5 + 0.6;
  const double b = 1.5;
  EXPECT_NEAR(r.totals().cost().usd(), a + b, 1e-9);
  // mystery and gpt-5 have no price, so two responses are unpriced; the set returns their names in
  // alphabetical order.
  EXPECT_EQ(r.totals().cost().unpriced_responses(), 2);
  EXPECT_EQ(r.totals().cost().unpriced_models().size(), 2);
  EXPECT_EQ(r.totals().cost().unpriced_models(0), "gpt-5");
  EXPECT_EQ(r.totals().cost().unpriced_models(1), "mystery");
  EXPECT_EQ(r.totals().tokens().input(), 1500020);
  // Prompt tokens are 1,500,020 input plus 2,000,000 cache reads. The saving is 2 million reads at
  // 3 - 0.3, or 5.4 dollars.
  EXPECT_NEAR(r.totals().cache_hit_ratio(), 2000000.0 / 3500020, 1e-12);
  EXPECT_NEAR(r.totals().cache_savings_usd(), 2 * (3 - 0.3), 1e-9);

  ASSERT_EQ(r.agents_size(), 2);
  EXPECT_EQ(r.agents(0).agent(), "claude");
  EXPECT_EQ(r.agents(1).agent(), "codex");
  ASSERT_EQ(r.models_size(), 3);
  EXPECT_EQ(r.models(0).model(), "sonnet");

  ASSERT_EQ(r.projects_size(), 2);
  EXPECT_EQ(r.projects(0).name(), "Project");
  EXPECT_NEAR(r.projects(0).totals().cost().usd(), a, 1e-9);
  ASSERT_EQ(r.projects(0).workspaces_size(), 1);
  EXPECT_EQ(r.projects(0).workspaces(0).id(), "w1");
  EXPECT_EQ(r.projects(1).name(), "Unattributed");
  EXPECT_EQ(r.projects(1).id(), "");

  // Day buckets in the local zone: 4 Mar 23:00 falls on the 4th.
  ASSERT_EQ(r.buckets_size(), 7);
  // Index 3 is 4 March, as the period starts on the 1st. codex is listed at 0 there, though its
  // response is on the 5th.
  ASSERT_EQ(r.buckets(3).agents_size(), 2);
  EXPECT_EQ(r.buckets(3).agents(0).agent(), "claude");
  EXPECT_NEAR(r.buckets(3).agents(0).usd(), b, 1e-9);
  EXPECT_NEAR(r.buckets(2).agents(0).usd(), a, 1e-9);

  v1::UsageReport only = Build("2025-03-01..2025-03-07", "p1");
  EXPECT_NEAR(only.totals().cost().usd(), a, 1e-9);
  ASSERT_EQ(only.projects_size(), 1);
  EXPECT_EQ(only.projects(0).id(), "p1");

  v1::UsageReport weeks = Build("2025-03-01..2025-03-07", "", v1::USAGE_BUCKET_SIZE_WEEK);
  EXPECT_EQ(weeks.buckets_size(), 2);  // Saturday to Sunday, then Monday to Friday
}

TEST_F(ReportTest, PlanOnlyAgentAndBadPeriod) {
  // The plan starts 30 days before March, so it covers the whole month and the full 20 dollars are
  // expected without a single response.
  ASSERT_TRUE(st().Plans().RecordPlan(ctx_, {"codex", "Plus", 20, At(1, 0).Add(-std::chrono::hours(24 * 30))}).ok());
  v1::UsageReport r = Build("2025-03-01..2025-03-31");
  ASSERT_EQ(r.agents_size(), 1);
  EXPECT_EQ(r.agents(0).agent(), "codex");
  EXPECT_TRUE(r.agents(0).has_plan());
  EXPECT_EQ(r.agents(0).plan_name(), "Plus");
  EXPECT_NEAR(r.agents(0).plan_usd(), 20, 1e-9);
  EXPECT_NEAR(r.totals().plans_usd(), 20, 1e-9);
  EXPECT_EQ(r.buckets(0).agents_size(), 1);

  v1::GetUsageRequest req;
  req.set_period("fortnight");
  // Called directly, because Build records a test failure when the result is an error.
  auto bad = BuildReport(ctx_, in_, req);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(errs::Is(bad.error(), ErrInvalidPeriod));
}

}  // namespace
}  // namespace corvane::usage
