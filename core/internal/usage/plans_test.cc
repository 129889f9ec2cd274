/*
 * Checks the prorated cost of hand-written plan histories, then the path from settings through
 * SyncPlans to the stored history and back into PlanCost. Changes are dated at noon in the middle
 * of months, so the expected sums show that a change counts only from the next month's start. Sums
 * of daily shares are compared with a tolerance, as they are floating point.
 */
#include "core/internal/usage/plans.h"

#include <gtest/gtest.h>

#include "core/internal/settings/test_env.h"
#include "core/internal/testsupport/time_zone.h"
#include "core/internal/usage/calendar.h"

namespace corvane::usage {
namespace {

clock::Time Day(int y, int m, int d, int hour = 12) {
  return Midnight(Date{y, m, d}).Add(std::chrono::hours(hour));
}

Period Span(Date from, Date to) { return {Midnight(from), Midnight(to), ""}; }

class PlansTest : public ::testing::Test {
 protected:
  testsupport::ScopedTimeZone tz_{"Europe/Berlin"};
};

TEST_F(PlansTest, ProratedByMonthStart) {
  // Entries of one agent are in time order; the codex entry in between must not affect the claude
  // sums.
  std::vector<store::PlanChange> h = {
      {"claude", "Max", 100, Day(2025, 3, 10)},
      {"codex", "Plus", 20, Day(2025, 1, 1)},
      {"claude", "Max 20x", 200, Day(2025, 4, 15)},
      {"claude", "", 0, Day(2025, 6, 20)},
  };
  // The only March entry comes after 1 March, so the first plan is used for the whole month: 31
  // times 100/31.
  auto march = PlanCost(h, "claude", Span({2025, 3, 1}, {2025, 4, 1}));
  EXPECT_NEAR(march.Dollars, 100, 1e-9);
  EXPECT_EQ(march.Name, "Max");
  EXPECT_TRUE(march.Paid);
  // The change of 15 April is later than 1 April, so April still costs 100 and May is the first
  // month at 200.
  auto april = PlanCost(h, "claude", Span({2025, 4, 1}, {2025, 5, 1}));
  EXPECT_NEAR(april.Dollars, 100, 1e-9);
  auto may = PlanCost(h, "claude", Span({2025, 5, 1}, {2025, 6, 1}));
  EXPECT_NEAR(may.Dollars, 200, 1e-9);
  EXPECT_EQ(may.Name, "Max 20x");
  // Likewise the end on 20 June leaves June at its full price.
  auto june = PlanCost(h, "claude", Span({2025, 6, 1}, {2025, 7, 1}));
  EXPECT_NEAR(june.Dollars, 200, 1e-9);
  auto july = PlanCost(h, "claude", Span({2025, 7, 1}, {2025, 8, 1}));
  EXPECT_EQ(july.Dollars, 0);
  EXPECT_EQ(july.Name, "");
  EXPECT_FALSE(july.Paid);

  std::vector<store::PlanChange> flat = {{"claude", "Pro", 28, Day(2025, 1, 1)}};
  auto across = PlanCost(flat, "claude", Span({2025, 2, 25}, {2025, 3, 5}));
  // 25 to 28 February cost 28/28 = 1 each and 1 to 4 March 28/31 each, about 7.61 together.
  EXPECT_NEAR(across.Dollars, 4 * 28.0 / 28 + 4 * 28.0 / 31, 1e-9);

  auto none = PlanCost(h, "other", Span({2025, 3, 1}, {2025, 4, 1}));
  EXPECT_EQ(none.Dollars, 0);
  EXPECT_EQ(none.Name, "");
  EXPECT_FALSE(none.Paid);
  // A reversed span gives the empty share.
  EXPECT_FALSE(PlanCost(h, "claude", Span({2025, 4, 1}, {2025, 3, 1})).Paid);
}

TEST_F(PlansTest, SyncRecordsChangesAndEnds) {
  settings::TestEnv env;
  auto s = env.Load();
  ASSERT_TRUE(s);
  ctx::Context ctx = ctx::Background();
  // With no prices set there is no plan to start or end, so nothing is stored.
  ASSERT_TRUE(SyncPlans(ctx, env.store(), *s, Day(2025, 5, 1)).ok());
  EXPECT_TRUE(env.store().Plans().PlanChanges(ctx)->empty());

  ASSERT_TRUE(s->Set(ctx, "plans.claude.name", "Max").ok());
  ASSERT_TRUE(s->Set(ctx, "plans.claude.price", "100").ok());
  ASSERT_TRUE(SyncPlans(ctx, env.store(), *s, Day(2025, 5, 2)).ok());
  ASSERT_TRUE(SyncPlans(ctx, env.store(), *s, Day(2025, 5, 3)).ok());
  ASSERT_TRUE(s->Set(ctx, "plans.claude.price", "").ok());
  ASSERT_TRUE(SyncPlans(ctx, env.store(), *s, Day(2025, 5, 20)).ok());
  ASSERT_TRUE(SyncPlans(ctx, env.store(), *s, Day(2025, 5, 21)).ok());
  auto h = env.store().Plans().PlanChanges(ctx);
  ASSERT_TRUE(h.ok());
  // Four syncs leave two entries: the repeats on 3 and 21 May add nothing.
  ASSERT_EQ(h->size(), 2u);
  EXPECT_EQ((*h)[0].Name, "Max");
  EXPECT_EQ((*h)[0].Price, 100);
  EXPECT_EQ((*h)[0].From, Day(2025, 5, 2));
  EXPECT_EQ((*h)[1].Name, "");
  EXPECT_EQ((*h)[1].Price, 0);
  EXPECT_EQ((*h)[1].From, Day(2025, 5, 20));
  // The plan starts on 2 May and ends on the 20th, yet May costs the full 100 and June nothing.
  EXPECT_NEAR(PlanCost(*h, "claude", Span({2025, 5, 1}, {2025, 6, 1})).Dollars, 100, 1e-9);
  EXPECT_EQ(PlanCost(*h, "claude", Span({2025, 6, 1}, {2025, 7, 1})).Dollars, 0);
}

}  // namespace
}  // namespace corvane::usage
