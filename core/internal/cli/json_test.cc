/*
 * Checks the JSON encoder and parser against exact text. Most encoding cases go through Compact,
 * which gives one-line output; the indentation and failure cases call EncodeJson directly. The
 * parser is tested by a round trip and by a list of broken inputs.
 */
#include "core/internal/cli/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane::cli {
namespace {

// EXPECT_TRUE records a failure but goes on, so the error case returns an empty string and doesn't
// read a missing result.
std::string Compact(const Json& v, bool html = false) {
  auto text = EncodeJson(v, {.indent = false, .escape_html = html});
  EXPECT_TRUE(text.ok()) << text.error();
  return text.ok() ? *text : "";
}

TEST(EncodeJson, Scalars) {
  struct Case {
    Json value;
    std::string want;
  };
  // The doubles sit on both sides of the format limits: 1e20 and 0.000001 are still plain, 1e21
  // and 1e-7 are not. The largest uint64_t must keep its last digit, which a detour through double
  // would round away.
  const Case cases[] = {
      {Json(), "null"},
      {Json(true), "true"},
      {Json(-42), "-42"},
      {Json(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Json(0.5), "0.5"},
      {Json(100.0), "100"},
      {Json(1e20), "100000000000000000000"},
      {Json(1e21), "1e+21"},
      {Json(1e-7), "1e-7"},
      {Json(0.000001), "0.000001"},
      {Json(-0.0), "-0"},
      {Json::Number("1.50e+3"), "1.50e+3"},
      {Json("a\"b\\c\n\t\r\x01"), R"("a\"b\\c\n\t\r\u0001")"},
      {Json("\xe2\x80\xa8"), R"("\u2028")"},
      {Json("bad \xff byte"), R"("bad \ufffd byte")"},
      {Json("caf\xc3\xa9"), "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compact(c.value), c.want) << c.want;
  }
}

TEST(EncodeJson, HtmlCharactersOnlyWhenAsked) {
  Json v("<orvik> & co");
  EXPECT_EQ(Compact(v, false), R"("<orvik> & co")");
  EXPECT_EQ(Compact(v, true), R"("\u003corvik\u003e \u0026 co")");
  // Keys too.
  EXPECT_EQ(Compact(Json::Object().Add("<", 1), true), R"({"\u003c":1})");
}

TEST(EncodeJson, ObjectsKeepOrderMapsSortKeys) {
  Json record = Json::Object().Add("mode", "detached").Add("channel", "stable").Add("pid", 12);
  EXPECT_EQ(Compact(record), R"({"mode":"detached","channel":"stable","pid":12})");
  // Byte order puts B (0x42) before a (0x61), whatever order the entries are listed in.
  Json map = Json::Map({{"b", 2}, {"a", 1}, {"B", 0}});
  EXPECT_EQ(Compact(map), R"({"B":0,"a":1,"b":2})");
}

TEST(EncodeJson, IndentsTwoSpacesAndKeepsEmptyContainersShort) {
  Json v = Json::Object()
               .Add("list", Json::Array().Push(1).Push(Json::Object().Add("k", "v")))
               .Add("empty_list", Json::Array())
               .Add("empty_object", Json::Object())
               .Add("none", nullptr);
  auto text = EncodeJson(v, {.indent = true});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    }\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"none\": null\n"
            "}");
}

TEST(EncodeJson, NumbersWithoutJsonFormFail) {
  // Each number sits inside an array, so the error also has to come back out through the
  // container.
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    auto text = EncodeJson(Json::Array().Push(d));
    ASSERT_FALSE(text.ok());
    EXPECT_TRUE(text.error().message().starts_with("json: unsupported value: ")) << text.error();
  }
}

TEST(ParseJson, RoundTripKeepsNumberTextAndOrder) {
  // Through a double, 1.50e+3 would return as 1500; only kept text can match.
  const std::string text =
      R"({"z":1.50e+3,"a":[true,false,null,"x\u00e9\ud83d\ude00\n"],"big":"9007199254740993","o":{}})";
  auto v = ParseJson(text);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->members().front().first, "z");
  EXPECT_EQ(v->Find("a")->items()[3].text(), "x\xc3\xa9\xf0\x9f\x98\x80\n");
  // Escapes are decoded on reading, so é and the surrogate pair return as raw UTF-8 bytes, while
  // the newline is escaped again.
  EXPECT_EQ(Compact(*v), R"({"z":1.50e+3,"a":[true,false,null,"x)"
                         "\xc3\xa9\xf0\x9f\x98\x80"
                         R"(\n"],"big":"9007199254740993","o":{}})");
}

TEST(ParseJson, RejectsBrokenText) {
  // In order: no value, an unclosed object, a trailing comma, a missing colon, a leading zero, an
  // unclosed string, a cut-off null, a second document and an unknown escape.
  for (const char* bad : {"", "{", "[1,]", R"({"a" 1})", "01x", R"("abc)", "nul", "{} {}", R"("\q")"}) {
    EXPECT_FALSE(ParseJson(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace corvane::cli
