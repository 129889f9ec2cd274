/*
 * Checks both formatters and the parser against fixed instants, then against each other. The
 * tables of valid text centre on Unix second 1797448640, which is 2026-12-16T19:17:20Z, so that
 * cases differ only in fraction or offset. The last two tests feed formatted text back to the
 * parser and compare instants, which catches a change made to one side alone.
 */
#include "core/internal/clock/rfc3339.h"

#include <gtest/gtest.h>

namespace corvane::clock {
namespace {

// FormatSeconds has to round down for second -1, find 29 February in 2000, a leap year because 400
// divides it, and let the year grow to five digits at 253402300800. That last text is one
// ParseRFC3339 refuses.
TEST(RFC3339, Format) {
  const struct {
    Time t;
    const char* plain;
    const char* nano;
  } cases[] = {
      {Time::FromUnix(1797448640, 0), "2026-12-16T19:17:20Z", "2026-12-16T19:17:20Z"},
      {Time::FromUnix(1797448640, 123456789), "2026-12-16T19:17:20Z", "2026-12-16T19:17:20.123456789Z"},
      {Time::FromUnix(1797448640, 120000000), "2026-12-16T19:17:20Z", "2026-12-16T19:17:20.12Z"},
      {Time::FromUnix(0, 1), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000000001Z"},
      {Time::FromUnix(-1, 0), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z"},
      {Time::FromUnix(951782400, 0), "2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {Time(), "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {Time::FromUnix(253402300799, 999999999), "9999-12-31T23:59:59Z", "9999-12-31T23:59:59.999999999Z"},
      {Time::FromUnix(-62135596801, 0), "0000-12-31T23:59:59Z", "0000-12-31T23:59:59Z"},
      {Time::FromUnix(253402300800, 0), "10000-01-01T00:00:00Z", "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRFC3339(c.t), c.plain);
    EXPECT_EQ(FormatRFC3339Nano(c.t), c.nano);
  }
}

// The offset cases name the same second in other local times: 21:17:20 less 2 hours, 14:47:20 plus
// 4:30, and 00:17:20 of the next day less 5 hours all give 19:17:20.
TEST(RFC3339, Parse) {
  const struct {
    const char* text;
    Time want;
  } cases[] = {
      {"2026-12-16T19:17:20Z", Time::FromUnix(1797448640, 0)},
      {"2026-12-16T19:17:20.123456789Z", Time::FromUnix(1797448640, 123456789)},
      {"2026-12-16T19:17:20.5Z", Time::FromUnix(1797448640, 500000000)},
      {"2026-12-16T19:17:20,5Z", Time::FromUnix(1797448640, 500000000)},
      {"2026-12-16T19:17:20.1234567891Z", Time::FromUnix(1797448640, 123456789)},
      {"2026-12-16T21:17:20+02:00", Time::FromUnix(1797448640, 0)},
      {"2026-12-16T14:47:20.25-04:30", Time::FromUnix(1797448640, 250000000)},
      {"2026-12-17T00:17:20+05:00", Time::FromUnix(1797448640, 0)},
      {"2026-12-16T19:17:20-00:00", Time::FromUnix(1797448640, 0)},
      {"2024-02-29T00:00:00Z", Time::FromUnix(1709164800, 0)},
      {"0001-01-01T00:00:00Z", Time()},
      {"9999-12-31T23:59:59.999999999Z", Time::FromUnix(253402300799, 999999999)},
  };
  for (const auto& c : cases) {
    auto got = ParseRFC3339(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  EXPECT_TRUE(ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
}

// Expected messages are raw strings, so \xc3\xa9 in them is eight plain characters, while the same
// letters in the input make two bytes. QuoteASCII has to turn the one into the other.
TEST(RFC3339, ParseErrors) {
  // The quoted remainder shows where reading stopped. "+0200" is five characters, one short of an
  // offset, and ".Z" keeps its point because Fraction wants a digit after it. 2026-02-30 passes
  // the first day check and fails the one against the month's length.
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"x", R"(parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006")"},
      {"", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
      {"2026-12-16 19:17:20Z",
       R"(parsing time "2026-12-16 19:17:20Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 19:17:20Z" as "T")"},
      {"2026-12-16t19:17:20z",
       R"(parsing time "2026-12-16t19:17:20z" as "2006-01-02T15:04:05Z07:00": cannot parse "t19:17:20z" as "T")"},
      {"2026-12-16T19:17:20",
       R"(parsing time "2026-12-16T19:17:20" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2026-12-16T19:17:20.Z",
       R"(parsing time "2026-12-16T19:17:20.Z" as "2006-01-02T15:04:05Z07:00": cannot parse ".Z" as "Z07:00")"},
      {"2026-12-16T19:17:20+0200",
       R"(parsing time "2026-12-16T19:17:20+0200" as "2006-01-02T15:04:05Z07:00": cannot parse "+0200" as "Z07:00")"},
      {"2026-13-16T19:17:20Z", R"(parsing time "2026-13-16T19:17:20Z": month out of range)"},
      {"2026-00-16T19:17:20Z", R"(parsing time "2026-00-16T19:17:20Z": month out of range)"},
      {"2026-02-30T19:17:20Z", R"(parsing time "2026-02-30T19:17:20Z": day out of range)"},
      {"2025-02-29T00:00:00Z", R"(parsing time "2025-02-29T00:00:00Z": day out of range)"},
      {"2026-12-16T24:00:00Z", R"(parsing time "2026-12-16T24:00:00Z": hour out of range)"},
      {"2026-12-16T19:60:00Z", R"(parsing time "2026-12-16T19:60:00Z": minute out of range)"},
      {"2026-12-16T19:17:60Z", R"(parsing time "2026-12-16T19:17:60Z": second out of range)"},
      {"2026-12-16T19:17:20+25:00", R"(parsing time "2026-12-16T19:17:20+25:00": time zone offset hour out of range)"},
      // The instant in UTC must be a year the formatter writes in this form.
      {"9999-12-31T23:59:59,999999999-23:59",
       R"(parsing time "9999-12-31T23:59:59,999999999-23:59": year out of range)"},
      {"9999-12-31T23:59:59-00:01", R"(parsing time "9999-12-31T23:59:59-00:01": year out of range)"},
      {"0000-01-01T00:00:00+00:01", R"(parsing time "0000-01-01T00:00:00+00:01": year out of range)"},
      {"2026-12-16T19:17:20Zjunk", R"(parsing time "2026-12-16T19:17:20Zjunk": extra text: "junk")"},
      {"2026-12-16T19:17:20Z\xc3\xa9", R"(parsing time "2026-12-16T19:17:20Z\xc3\xa9": extra text: "\xc3\xa9")"},
  };
  for (const auto& c : cases) {
    auto got = ParseRFC3339(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    // Compares the whole message, so a change of wording in Syntax, Range or kLayout has to be
    // made here too.
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(RFC3339, RoundTrips) {
  // One nanosecond and one hundred test zeros at the front of the fraction: they print as
  // .000000001 and .0000001. The time at -1 with 999999999 is the last nanosecond before 1970.
  for (Time t : {Time(), Time::FromUnix(1797448640, 0), Time::FromUnix(1797448640, 1),
                 Time::FromUnix(1797448640, 100), Time::FromUnix(-1, 999999999),
                 Time::FromUnix(253402300799, 999999999)}) {
    auto nano = ParseRFC3339(FormatRFC3339Nano(t));
    ASSERT_TRUE(nano.ok()) << t;
    EXPECT_EQ(*nano, t);
    auto plain = ParseRFC3339(FormatRFC3339(t));
    ASSERT_TRUE(plain.ok()) << t;
    // The plain form drops the fraction, so the second comes back with 0 nanoseconds; for the time
    // before 1970 that is still second -1.
    EXPECT_EQ(*plain, Time::FromUnix(t.Unix(), 0));
  }
}

// Every text the parser accepts formats back into a text it accepts, for the
// same instant: the edges of the range with the widest offsets.
TEST(RFC3339, FormatInvertsParse) {
  // 24:60 is 25 hours, the widest offset taken. It moves the start of year 0000 on to
  // 0000-01-02T01:00:00Z and midnight of 9999-12-31 back to 9999-12-29T23:00:00Z, both within
  // range.
  for (const char* text : {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59+00:01",
                           "0000-01-01T00:00:00Z", "0000-01-01T00:00:00-23:59",
                           "0000-01-01T00:00:00-24:60", "9999-12-31T00:00:00+24:60"}) {
    auto t = ParseRFC3339(text);
    ASSERT_TRUE(t.ok()) << text << ": " << t.error();
    auto again = ParseRFC3339(FormatRFC3339Nano(*t));
    ASSERT_TRUE(again.ok()) << text << ": " << again.error();
    EXPECT_EQ(*again, *t) << text;
  }
}

}  // namespace
}  // namespace corvane::clock
