/*
 * Checks the JSON form Value gives to texts, numbers, errors, durations and times, and where long
 * texts are cut. The tests go through JSONValue, which appends to an empty string, so that the
 * result is the value's text alone.
 */
#include "core/internal/log/attr.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvane::log {
namespace {

std::string JSONValue(const Value& v) {
  std::string out;
  v.AppendJSON(out);
  return out;
}

TEST(Value, JSONForms) {
  using std::chrono::microseconds;
  EXPECT_EQ(JSONValue("text"), R"("text")");
  EXPECT_EQ(JSONValue(std::string("s")), R"("s")");
  EXPECT_EQ(JSONValue(std::string_view("v")), R"("v")");
  EXPECT_EQ(JSONValue(true), "true");
  EXPECT_EQ(JSONValue(false), "false");
  EXPECT_EQ(JSONValue(-42), "-42");
  // The integral constructor widens uint8_t to uint64_t, so it prints as a number and not as a
  // character.
  EXPECT_EQ(JSONValue(static_cast<uint8_t>(200)), "200");
  EXPECT_EQ(JSONValue(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(JSONValue(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(JSONValue(0.5), "0.5");
  // A float promotes to double; 2.5 is exact in both, so no stray digits appear.
  EXPECT_EQ(JSONValue(2.5f), "2.5");
  EXPECT_EQ(JSONValue(1e21), "1e+21");
  EXPECT_EQ(JSONValue(std::numeric_limits<double>::quiet_NaN()), R"("NaN")");
  EXPECT_EQ(JSONValue(-std::numeric_limits<double>::infinity()), R"("-Inf")");
  EXPECT_EQ(JSONValue(errs::New("disk \"full\"")), R"("disk \"full\"")");
  EXPECT_EQ(JSONValue(errs::Error()), "null");
  EXPECT_EQ(JSONValue(microseconds(1200)), R"("1.2ms")");
  EXPECT_EQ(JSONValue(clock::Duration(0)), R"("0s")");
  EXPECT_EQ(JSONValue(clock::Time::FromUnix(1797448640, 120000000)), R"("2026-12-16T19:17:20.12Z")");
}

TEST(Value, LongTextsAreCut) {
  const std::string at_limit(kMaxValueBytes, 'a');
  EXPECT_EQ(JSONValue(at_limit), "\"" + at_limit + "\"");
  // One byte over: 16384 bytes are kept and 16385 reported.
  EXPECT_EQ(JSONValue(at_limit + "b"), "\"" + at_limit + "... (16385 bytes in all)\"");
  // A cut inside a character keeps the character out whole.
  const std::string before(kMaxValueBytes - 1, 'a');
  // The two-byte character lies at offsets 16383 and 16384, so the cut lands on its second byte
  // and moves back one. The size reported is that of the whole input: 16383 + 2 + 4 = 16389.
  EXPECT_EQ(JSONValue(before + "\u00e9" + "tail"), "\"" + before + "... (16389 bytes in all)\"");
  EXPECT_EQ(JSONValue(errs::New(at_limit + "!")), "\"" + at_limit + "... (16385 bytes in all)\"");
}

}  // namespace
}  // namespace corvane::log
