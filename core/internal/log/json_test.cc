/*
 * Checks the escaping of JSON strings against a table of inputs, and the JSON form of each kind of
 * value. Both helpers append to an empty string and return it, so a comparison sees the whole
 * output.
 */
#include "core/internal/log/json.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/internal/log/attr.h"

namespace corvane::log {
namespace {

using namespace std::string_view_literals;

std::string JSONString(std::string_view s) {
  std::string out;
  detail::AppendJSONString(out, s);
  return out;
}

std::string JSONValue(const Value& v) {
  std::string out;
  v.AppendJSON(out);
  return out;
}

TEST(AppendJSONString, Table) {
  const struct {
    const char* name;
    std::string_view input;
    std::string_view want;
  } cases[] = {
      {"empty", "", R"("")"},
      {"plain", "hello", R"("hello")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"named controls", "a\nb\rc\td", R"("a\nb\rc\td")"},
      {"other controls", "\x01\x1b\b\f", R"("\u0001\u001b\u0008\u000c")"},
      {"nul", "a\0b"sv, R"("a\u0000b")"},
      {"del kept", "\x7f", "\"\x7f\""},
      {"html kept", "<a&b>", R"("<a&b>")"},
      {"utf-8 kept", "caf\u00e9 \U0001F600", "\"caf\u00e9 \U0001F600\""},
      {"invalid bytes", "a\xff\xfe" "b", R"("a\ufffd\ufffdb")"},
      {"truncated sequence", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"line separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JSONString(c.input), c.want) << c.name;
  }
}

TEST(Value, JSONForms) {
  using std::chrono::microseconds;
  EXPECT_EQ(JSONValue("text"), R"("text")");
  EXPECT_EQ(JSONValue(std::string("s")), R"("s")");
  EXPECT_EQ(JSONValue(std::string_view("v")), R"("v")");
  EXPECT_EQ(JSONValue(true), "true");
  EXPECT_EQ(JSONValue(false), "false");
  EXPECT_EQ(JSONValue(-42), "-42");
  EXPECT_EQ(JSONValue(static_cast<uint8_t>(200)), "200");
  EXPECT_EQ(JSONValue(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  // Beyond the range of int64_t, where these bits would read as -1, and a double would round it to
  // 18446744073709551616.
  EXPECT_EQ(JSONValue(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(JSONValue(0.5), "0.5");
  EXPECT_EQ(JSONValue(2.5f), "2.5");
  EXPECT_EQ(JSONValue(1e21), "1e+21");
  EXPECT_EQ(JSONValue(std::numeric_limits<double>::quiet_NaN()), R"("NaN")");
  EXPECT_EQ(JSONValue(-std::numeric_limits<double>::infinity()), R"("-Inf")");
  EXPECT_EQ(JSONValue(errs::New("disk \"full\"")), R"("disk \"full\"")");
  // The nil error is a bare null, which a reader can tell from an error with the text "null".
  EXPECT_EQ(JSONValue(errs::Error()), "null");
  // Goes through the constructor template for other chrono durations, which casts to
  // clock::Duration.
  EXPECT_EQ(JSONValue(microseconds(1200)), R"("1.2ms")");
  EXPECT_EQ(JSONValue(clock::Duration(0)), R"("0s")");
  // 120000000 ns is 0.12 s; the trailing zeros of the fraction are dropped.
  EXPECT_EQ(JSONValue(clock::Time::FromUnix(1797448640, 120000000)), R"("2026-12-16T19:17:20.12Z")");
}

}  // namespace
}  // namespace corvane::log
