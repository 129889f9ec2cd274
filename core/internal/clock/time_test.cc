/*
 * Pins down Time's arithmetic where signs and limits matter: before 1970, at the zero time, and
 * past the 292 years a Duration holds. Many expected values are written as seconds and
 * nanoseconds, so a wrong carry shows up directly.
 */
#include "core/internal/clock/time.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/internal/clock/rfc3339.h"

namespace corvane::clock {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The zero time in seconds, -62135596800, times 1000.
constexpr int64_t kZeroMilli = -62135596800000;

TEST(Time, ZeroTime) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.UnixMilli(), kZeroMilli);
  EXPECT_EQ(zero.Unix(), -62135596800);
  EXPECT_EQ(FormatRFC3339(zero), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Time::FromUnixMilli(kZeroMilli).IsZero());
  EXPECT_EQ(Time::FromUnixMilli(kZeroMilli), zero);
  EXPECT_FALSE(Time::FromUnixMilli(kZeroMilli + 1).IsZero());
  EXPECT_FALSE(Time::FromUnix(0, 0).IsZero());
}

TEST(Time, UnixConversions) {
  Time t = Time::FromUnix(1797448640, 123456789);
  EXPECT_EQ(t.Unix(), 1797448640);
  EXPECT_EQ(t.Nanosecond(), 123456789);
  EXPECT_EQ(t.UnixMilli(), 1797448640123);
  EXPECT_EQ(t.UnixNano(), 1797448640123456789);
  EXPECT_EQ(Time::FromUnixNano(t.UnixNano()), t);
  EXPECT_EQ(Time::FromUnixMilli(1797448640123), Time::FromUnix(1797448640, 123000000));

  // Before 1970 the seconds round down and the nanoseconds stay positive.
  Time before = Time::FromUnixMilli(-1);
  EXPECT_EQ(before.Unix(), -1);
  EXPECT_EQ(before.Nanosecond(), 999000000);
  EXPECT_EQ(before.UnixMilli(), -1);
  // Here -1 borrows a second, and 2500000000 below carries two.
  EXPECT_EQ(Time::FromUnix(5, -1), Time::FromUnix(4, 999999999));
  EXPECT_EQ(Time::FromUnix(5, 2500000000), Time::FromUnix(7, 500000000));
}

TEST(Time, SystemClockRoundTrip) {
  // Converting from nanoseconds compiles only where the system clock's ticks are at least that
  // fine, so the round trip loses nothing.
  auto tp = std::chrono::system_clock::time_point(nanoseconds(1797448640123456789));
  Time t = Time::FromTimePoint(tp);
  EXPECT_EQ(t.UnixNano(), 1797448640123456789);
  EXPECT_EQ(t.ToTimePoint(), tp);
  // The zero time lies outside the system clock's range and is clamped.
  EXPECT_EQ(Time().ToTimePoint(), std::chrono::system_clock::time_point::min());
}

TEST(Time, AddSubAndCompare) {
  Time t = Time::FromUnix(100, 900000000);
  Time later = t.Add(milliseconds(200));
  EXPECT_EQ(later, Time::FromUnix(101, 100000000));
  EXPECT_EQ(later.Sub(t), milliseconds(200));
  EXPECT_EQ(t.Sub(later), milliseconds(-200));
  // Going back 200 ms is split into -1 second and +800 ms: 100 ms + 800 ms gives 900 ms in second
  // 100.
  EXPECT_EQ(later.Add(milliseconds(-200)), t);
  EXPECT_LT(t, later);
  EXPECT_GT(later, t);
  EXPECT_LT(Time(), t);
  EXPECT_EQ(Time().Add(hours(24)), Time::FromUnix(-62135596800 + 86400, 0));
}

TEST(Time, SubSaturates) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  Time now = Time::FromUnix(1797448640, 0);
  // Year 1 to 2026 is far more than 292 years, so both directions end at a limit.
  EXPECT_EQ(now.Sub(Time()), nanoseconds(kMax));
  EXPECT_EQ(Time().Sub(now), nanoseconds(kMin));
  // 300 years of 365 days, about 299.8 calendar years, still lie past the limit.
  Time far = Time::FromUnix(1797448640 + 300LL * 365 * 86400, 0);
  EXPECT_EQ(far.Sub(now), nanoseconds(kMax));
}

TEST(Time, Truncate) {
  // The nanoseconds carry first, giving second 1 and 234567890.
  Time t = Time::FromUnix(0, 1234567890);
  EXPECT_EQ(t.Truncate(milliseconds(1)), Time::FromUnix(1, 234000000));
  EXPECT_EQ(t.Truncate(seconds(1)), Time::FromUnix(1, 0));
  EXPECT_EQ(t.Truncate(Duration(0)), t);
  EXPECT_EQ(t.Truncate(Duration(-5)), t);
  // Before 1970 truncation still goes towards the past.
  EXPECT_EQ(Time::FromUnix(-1, 500000000).Truncate(seconds(1)), Time::FromUnix(-1, 0));
  EXPECT_EQ(Time::FromUnixMilli(-1).Truncate(milliseconds(1)), Time::FromUnixMilli(-1));
  // Zero is a multiple of every step, as steps count from the zero time.
  EXPECT_TRUE(Time().Truncate(hours(1)).IsZero());
}

TEST(Time, NowIsRecent) {
  Time now = Now();
  EXPECT_GT(now, Time::FromUnix(1700000000, 0));
  // Two readings can be equal, hence GE.
  EXPECT_GE(Since(now), Duration(0));
}

}  // namespace
}  // namespace corvane::clock
