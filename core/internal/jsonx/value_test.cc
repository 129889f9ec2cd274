/*
 * Feeds short JSON texts to Parse and checks the resulting Value through its lookups and number
 * conversions. One test walks a good document, one gathers texts that must be refused together
 * with cases just inside the limits, and one tabulates which numbers count as whole and which of
 * those fit int64_t.
 */
#include "core/internal/jsonx/value.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane::jsonx {
namespace {

TEST(JsonValue, ParsesDocumentsAndKeepsTheLastRepeat) {
  auto doc = Parse("\xEF\xBB\xBF { \"a\": [1, -2.5e1, true, null, \"x\"], \"b\": {\"c\": 1}, \"b\": {\"c\": 2}, \"n\": null }\n");
  ASSERT_TRUE(doc.ok());
  ASSERT_TRUE(doc->IsObject());
  // Both members named b count here, so four; Get and SortedMembers below see b once, with c = 2.
  EXPECT_EQ(doc->members().size(), 4u);
  const Value* a = doc->Get("a");
  ASSERT_TRUE(a != nullptr && a->IsArray());
  ASSERT_EQ(a->items().size(), 5u);
  EXPECT_EQ(a->items()[0].Int(), 1);
  EXPECT_EQ(a->items()[1].Double(), -25.0);
  EXPECT_FALSE(a->items()[1].IsInteger());
  EXPECT_TRUE(a->items()[2].AsBool());
  EXPECT_TRUE(a->items()[3].IsNull());
  EXPECT_EQ(a->items()[4].AsString(), "x");
  EXPECT_EQ(doc->Get("b")->Get("c")->Int(), 2);
  EXPECT_NE(doc->Find("n"), nullptr);
  EXPECT_EQ(doc->Get("n"), nullptr);
  EXPECT_EQ(doc->Get("missing"), nullptr);
  EXPECT_EQ(a->Get("a"), nullptr);  // no object

  auto sorted = doc->SortedMembers();
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted.begin()->first, "a");
  EXPECT_EQ(sorted["b"]->Get("c")->Int(), 2);
}

TEST(JsonValue, RefusesWhatOtherProgramsWouldNot) {
  // 1e400 follows the grammar but lies beyond a double, so it is refused, while 1e-400 further
  // down is accepted and becomes 0.
  for (std::string_view bad : {"", " ", "{", "[1,]", "01", "{\"a\"}", "{} {}", "\"\t\"", "\"a\xff\"", "\"\\ud800\"",
                               "\"\\udc00x\"", "1e400", "-1e400", "nul"}) {
    EXPECT_FALSE(Parse(bad).ok()) << bad;
  }
  EXPECT_EQ(Parse("[").error().message(), "invalid JSON");
  EXPECT_EQ(Parse("\"\\ud83d\\ude00\"")->AsString(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(Parse("1e-400")->Double(), 0.0);
  // The nesting limit lies between these two: 1001 arrays deep is accepted, 1002 is not.
  EXPECT_EQ(Parse(std::string(1002, '[') + std::string(1002, ']')).ok(), false);
  EXPECT_EQ(Parse(std::string(1001, '[') + std::string(1001, ']')).ok(), true);
}

TEST(JsonValue, WholeNumbers) {
  struct Case {
    std::string_view text;
    bool integer;
    std::optional<int64_t> value;
  };
  for (const Case& c : {
           Case{"0", true, 0},
           Case{"-0", true, 0},
           Case{"9223372036854775807", true, INT64_MAX},
           Case{"-9223372036854775808", true, INT64_MIN},
           Case{"9223372036854775808", true, std::nullopt},  // a whole number, beyond int64
           Case{"18446744073709551615", true, std::nullopt},
           Case{"18446744073709551616", false, std::nullopt},
           Case{"-9223372036854775809", false, std::nullopt},
           Case{"1.0", false, std::nullopt},
           Case{"1e2", false, std::nullopt},
       }) {
    // 2^63 is the case that separates the two questions: IsInteger holds up to 2^64-1, while Int
    // has no value above 2^63-1.
    auto v = Parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->IsInteger(), c.integer) << c.text;
    EXPECT_EQ(v->Int(), c.value) << c.text;
  }
  // A string's text and a number's text both come from AsString, so digits in quotes must still be
  // told apart by kind.
  EXPECT_FALSE(Parse("\"1\"")->IsInteger());
  EXPECT_EQ(Parse("true")->TypeName(), std::string("boolean"));
}

}  // namespace
}  // namespace corvane::jsonx
