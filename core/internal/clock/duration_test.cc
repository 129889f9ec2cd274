/*
 * Checks duration formatting and parsing through tables of inputs and expected results. Exact
 * texts and values are compared, with emphasis on both ends of the int64 range, and a last test
 * feeds parsed values back into the formatter.
 */
#include "core/internal/clock/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvane::clock {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr int64_t kMaxNs = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinNs = std::numeric_limits<int64_t>::min();

// The rows cover each unit range and both extremes. 1001000 ns must keep the inner zeros of
// "1.001ms" while dropping the trailing ones, and one second plus 1 ns needs all nine fraction
// digits.
TEST(FormatDuration, Table) {
  const struct {
    Duration d;
    const char* want;
  } cases[] = {
      {Duration(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1500), "1.5\u00b5s"},
      {microseconds(1200), "1.2ms"},
      {nanoseconds(1001000), "1.001ms"},
      {milliseconds(500), "500ms"},
      {milliseconds(1500), "1.5s"},
      {seconds(1) + nanoseconds(1), "1.000000001s"},
      {minutes(10), "10m0s"},
      {minutes(90), "1h30m0s"},
      {hours(24), "24h0m0s"},
      {hours(72) + minutes(3) + milliseconds(500), "72h3m0.5s"},
      {-(minutes(2) + seconds(3)), "-2m3s"},
      {nanoseconds(-1), "-1ns"},
      {Duration(kMaxNs), "2562047h47m16.854775807s"},
      {Duration(kMinNs), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
  }
}

// Two rows have very long fractions. In "1.0000000000000000000001s" the kept fraction is worth far
// less than 1 ns and truncates to zero; "0.3333333333333333333h" comes to exactly 20 minutes
// through rounding in double arithmetic.
TEST(ParseDuration, Accepts) {
  const struct {
    const char* text;
    Duration want;
  } cases[] = {
      {"0", Duration(0)},
      {"-0", Duration(0)},
      {"+0", Duration(0)},
      {"0s", Duration(0)},
      {"5s", seconds(5)},
      {"300ms", milliseconds(300)},
      {"-2m3s", -(minutes(2) + seconds(3))},
      {"+1h", hours(1)},
      {"1h30m", minutes(90)},
      {"1.5h", minutes(90)},
      {".5s", milliseconds(500)},
      {"5.s", seconds(5)},
      {"1ns", nanoseconds(1)},
      {"1us", microseconds(1)},
      {"1\u00b5s", microseconds(1)},  // micro sign
      {"1\u03bcs", microseconds(1)},  // Greek mu
      {"1.0000000000000000000001s", seconds(1)},
      {"0.3333333333333333333h", minutes(20)},
      {"9223372036854775807ns", Duration(kMaxNs)},
      {"-9223372036854775808ns", Duration(kMinNs)},
      {"9223372036854775.807us", Duration(kMaxNs)},
      {"2562047h47m16.854775807s", Duration(kMaxNs)},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    // Dereferencing got needs a value, so a failed parse ends the test here and prints the text
    // with its error.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// The overflow rows fail at different stages. "100000000000000000000ns" is too large while its
// digits are read, "9223372036854775808ns" reaches 2^63 and is refused only for being positive,
// and the doubled negative row fails when its second number is added to a total already at 2^63.
TEST(ParseDuration, Rejects) {
  const struct {
    std::string_view text;
    const char* want;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"x", R"(time: invalid duration "x")"},
      {"-", R"(time: invalid duration "-")"},
      {".s", R"(time: invalid duration ".s")"},
      {"-.s", R"(time: invalid duration "-.s")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"1s2", R"(time: missing unit in duration "1s2")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"1e3s", R"(time: unknown unit "e" in duration "1e3s")"},
      {"3x\u00e9", R"(time: unknown unit "x\xc3\xa9" in duration "3x\xc3\xa9")"},
      {"1\x01", R"(time: unknown unit "\x01" in duration "1\x01")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"2562047h47m16.854775808s", R"(time: invalid duration "2562047h47m16.854775808s")"},
      {"100000000000000000000ns", R"(time: invalid duration "100000000000000000000ns")"},
      {"-9223372036854775808ns9223372036854775808ns",
       R"(time: invalid duration "-9223372036854775808ns9223372036854775808ns")"},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    // The whole message is compared, so quoting counts too: the two bytes of é must appear as
    // \xc3\xa9.
    EXPECT_EQ(got.error().message(), c.want);
  }
}

// Differently written texts of 5400 seconds must all format as "1h30m0s", so formatting need not
// return the text that was parsed.
TEST(ParseDuration, CanonicalFormRoundTrips) {
  for (const char* text : {"90m", "1h30m", "5400s", "1.5h"}) {
    auto d = ParseDuration(text);
    ASSERT_TRUE(d.ok()) << text;
    EXPECT_EQ(FormatDuration(*d), "1h30m0s") << text;
  }
  // These texts are already in the formatter's own form and must come back unchanged, including
  // the largest and smallest durations.
  for (const char* canonical : {"0s", "1ns", "1.5\u00b5s", "1.2ms", "24h0m0s", "-2m3s",
                                "-2562047h47m16.854775808s", "2562047h47m16.854775807s"}) {
    auto d = ParseDuration(canonical);
    ASSERT_TRUE(d.ok()) << canonical;
    EXPECT_EQ(FormatDuration(*d), canonical);
  }
}

}  // namespace
}  // namespace corvane::clock
