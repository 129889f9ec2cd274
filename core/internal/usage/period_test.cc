/*
 * Drives ParsePeriod through tables of accepted and rejected texts, then feeds parsed periods to
 * the functions that cut them into buckets. The checks run in the Berlin zone, where a day can
 * last 23 or 25 hours, so boundaries are compared as local midnights and not as multiples of 24
 * hours. A period is half-open: its To is the midnight after its last day, and the last bucket
 * must end exactly there. The bucket tests also pin the length at which Buckets changes from days
 * to weeks.
 */
#include "core/internal/usage/period.h"

#include <gtest/gtest.h>

#include "core/internal/testsupport/time_zone.h"
#include "core/internal/usage/calendar.h"

namespace corvane::usage {
namespace {

// Local noon of a date.
clock::Time Noon(int y, int m, int d) { return Midnight(Date{y, m, d}).Add(std::chrono::hours(12)); }

// The zone is a fixture member, so it is set before a test body works out its first midnight.
class PeriodTest : public ::testing::Test {
 protected:
  testsupport::ScopedTimeZone tz_{"Europe/Berlin"};
};

TEST_F(PeriodTest, NamedPeriods) {
  struct Case {
    std::string text;
    clock::Time now;
    // The day after the last one counted: 2025-03-01..2025-03-31 has to = 1 April.
    Date from, to;
    std::string label;
  } cases[] = {
      {"week", Noon(2025, 3, 9), {2025, 3, 3}, {2025, 3, 10}, "This week"},  // a Sunday
      {"week", Noon(2025, 3, 10), {2025, 3, 10}, {2025, 3, 17}, "This week"},  // a Monday
      {"month", Noon(2025, 1, 31), {2025, 1, 1}, {2025, 2, 1}, "This month"},
      {"", Noon(2024, 12, 31), {2024, 12, 1}, {2025, 1, 1}, "This month"},
      {"last-month", Noon(2025, 3, 1), {2025, 2, 1}, {2025, 3, 1}, "Last month"},
      {"last-month", Noon(2025, 1, 15), {2024, 12, 1}, {2025, 1, 1}, "Last month"},
      {"2025-03-01..2025-03-31", Noon(2020, 1, 1), {2025, 3, 1}, {2025, 4, 1}, "1 Mar \u2013 31 Mar 2025"},
      {"2024-12-30..2025-01-02", Noon(2020, 1, 1), {2024, 12, 30}, {2025, 1, 3}, "30 Dec 2024 \u2013 2 Jan 2025"},
      {"2025-03-05..2025-03-05", Noon(2020, 1, 1), {2025, 3, 5}, {2025, 3, 6}, "5 Mar \u2013 5 Mar 2025"},
      {"2024-01-01..2024-12-31", Noon(2020, 1, 1), {2024, 1, 1}, {2025, 1, 1}, "1 Jan \u2013 31 Dec 2024"},
      {"2023-01-01..2024-01-01", Noon(2020, 1, 1), {2023, 1, 1}, {2024, 1, 2}, "1 Jan 2023 \u2013 1 Jan 2024"},
  };
  for (const Case& c : cases) {
    auto p = ParsePeriod(c.text, c.now);
    // Stops at the first text that fails to parse, because the lines below read the value through
    // p.
    ASSERT_TRUE(p.ok()) << c.text << ": " << p.error();
    EXPECT_EQ(p->From, Midnight(c.from)) << c.text;
    EXPECT_EQ(p->To, Midnight(c.to)) << c.text;
    EXPECT_EQ(p->Label, c.label) << c.text;
  }
}

// Both the exact message and the error kind are checked. "Week" shows that names are
// case-sensitive, and the longest-range case spans 367 days, one more than the 366 accepted in the
// table above.
TEST_F(PeriodTest, Errors) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"Week", R"(invalid period "Week": want week, month, last-month or YYYY-MM-DD..YYYY-MM-DD)"},
      {"march", R"(invalid period "march": want week, month, last-month or YYYY-MM-DD..YYYY-MM-DD)"},
      {"2025-3-1..2025-3-2", R"(invalid period: start "2025-3-1": want YYYY-MM-DD)"},
      {"2025-03-01..2025-02-30", R"(invalid period: end "2025-02-30": day out of range)"},
      {"2025-13-01..2025-12-01", R"(invalid period: start "2025-13-01": month out of range)"},
      {"2025-03-05..2025-03-04", R"(invalid period "2025-03-05..2025-03-04": end is before start)"},
      {"2023-01-01..2024-01-02", R"(invalid period "2023-01-01..2024-01-02": longer than 366 days)"},
  };
  for (const Case& c : cases) {
    auto p = ParsePeriod(c.text, Noon(2025, 3, 1));
    ASSERT_FALSE(p.ok()) << c.text;
    EXPECT_EQ(p.error().message(), c.want);
    EXPECT_TRUE(errs::Is(p.error(), ErrInvalidPeriod));
  }
}

TEST_F(PeriodTest, DayBucketsAcrossClockChanges) {
  auto p = ParsePeriod("2025-03-01..2025-03-31", Noon(2025, 1, 1));
  ASSERT_TRUE(p.ok());
  auto days = Buckets(*p);
  ASSERT_EQ(days.size(), 31u);
  EXPECT_EQ(days[0].Label, "1 Mar");
  // 30 March 2025 has 23 hours in Berlin; 26 October 25.
  EXPECT_EQ(days[29].To.Sub(days[29].From), std::chrono::hours(23));
  // Adding 24 hours to the start of 30 March would give 01:00 on the 31st, so this fails unless
  // days are stepped by calendar.
  EXPECT_EQ(days[30].From, Midnight(Date{2025, 3, 31}));
  EXPECT_EQ(days[30].To, p->To);
  auto autumn = ParsePeriod("2025-10-26..2025-10-27", Noon(2025, 1, 1));
  ASSERT_TRUE(autumn.ok());
  auto two = DayBuckets(*autumn);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].To.Sub(two[0].From), std::chrono::hours(25));
  EXPECT_EQ(two[1].From, Midnight(Date{2025, 10, 27}));
}

TEST_F(PeriodTest, WeekBucketsForLongRanges) {
  // 31 days of March and 4 of April make 35, the longest range here that still gets one bucket per
  // day.
  auto p35 = ParsePeriod("2025-03-01..2025-04-04", Noon(2025, 1, 1));
  ASSERT_TRUE(p35.ok());
  EXPECT_EQ(Buckets(*p35).size(), 35u);
  // 5 March 2025 is a Wednesday; 36 days end on Wednesday 9 April.
  auto p = ParsePeriod("2025-03-05..2025-04-09", Noon(2025, 1, 1));
  ASSERT_TRUE(p.ok());
  auto weeks = Buckets(*p);
  // Weeks are cut at Mondays: 5 days from 5 to 9 March, four full weeks, then 3 days from 7 April,
  // which is 5 + 28 + 3 = 36.
  ASSERT_EQ(weeks.size(), 6u);
  EXPECT_EQ(weeks[0].Label, "5 Mar");
  EXPECT_EQ(weeks[0].From, p->From);
  EXPECT_EQ(weeks[0].To, Midnight(Date{2025, 3, 10}));
  EXPECT_EQ(weeks[1].Label, "10 Mar");
  EXPECT_EQ(weeks[5].From, Midnight(Date{2025, 4, 7}));
  EXPECT_EQ(weeks[5].To, p->To);
  // An empty period and a reversed one both give no buckets.
  EXPECT_TRUE(DayBuckets(Period{p->To, p->To, ""}).empty());
  EXPECT_TRUE(WeekBuckets(Period{p->To, p->From, ""}).empty());
}

}  // namespace
}  // namespace corvane::usage
