/*
 * Checks the byte-exact editing of a top-level key and the ordered tree behind it. Small helpers
 * parse the text, apply one edit and return the resulting string, so the table tests can compare
 * whole texts including spaces and line feeds. The remaining tests cover error messages, the order
 * of fields and the escaping of strings.
 */
#include "core/internal/hooks/ordered_json.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::hooks {
namespace {

// Returns a null node on failure instead of stopping, since the fatal ASSERT macros cannot be used
// in a function that returns a value. The failed EXPECT still marks the test as failed.
Node Parse(std::string_view json) {
  auto node = DecodeOrdered(json);
  EXPECT_TRUE(node.ok()) << node.error();
  return node.ok() ? *node : Node{};
}

// The new value is given as JSON and decoded first, so these cases also run the decoder and the
// indented writer.
std::string SetKey(std::string_view text, std::string_view key, std::string_view value_json) {
  auto top = ParseTop(text);
  EXPECT_TRUE(top.ok()) << top.error();
  if (!top.ok()) return "";
  auto out = top->Set(key, Parse(value_json));
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? *out : "";
}

std::string RemoveKey(std::string_view text, std::string_view key) {
  auto top = ParseTop(text);
  EXPECT_TRUE(top.ok()) << top.error();
  if (!top.ok()) return "";
  auto out = top->Remove(key);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? *out : "";
}

TEST(OrderedJSONTest, SetSplicesOnlyTheValue) {
  struct Case {
    std::string name, text, key, value, want;
  };
  // In the first case "hooks" is indented by four spaces, so its children start at six and its
  // closing brace returns to four. The space before its colon, the two after it and the number
  // 1.50 must stay. The other cases cover adding a key after a member on the brace's line, on a
  // line of its own and inside an empty object.
  const Case cases[] = {
      {"existing, indented four",
       "{\n    \"model\": 1.50,\n    \"hooks\" :  {\"old\": true},\n    \"x\": [1e3]\n}\n", "hooks",
       R"({"a":[1,{"b":null}]})",
       "{\n    \"model\": 1.50,\n    \"hooks\" :  {\n      \"a\": [\n        1,\n        {\n"
       "          \"b\": null\n        }\n      ]\n    },\n    \"x\": [1e3]\n}\n"},
      {"added after a member on the brace's line", "{\"a\": 1}\n", "hooks", R"({"k":[]})",
       "{\"a\": 1, \"hooks\": {\n  \"k\": []\n}}\n"},
      {"added on its own line", "{\n\t\"a\": 1\n}", "b", R"("v")", "{\n\t\"a\": 1,\n\t\"b\": \"v\"\n}"},
      {"added to an empty object", "{}\n", "hooks", R"({"k":1})", "{\n  \"hooks\": {\n    \"k\": 1\n  }\n}\n"},
      {"added to a spaced empty object", "{ }", "k", "{}", "{\n  \"k\": {}\n}"},
      {"kept number and html", "{\"h\": 0}", "h", R"({"n":1.50,"s":"<b>"})",
       "{\"h\": {\n  \"n\": 1.50,\n  \"s\": \"<b>\"\n}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SetKey(c.text, c.key, c.value), c.want);
  }
}

TEST(OrderedJSONTest, Remove) {
  struct Case {
    std::string name, text, key, want;
  };
  // One case for each way of cutting: a sole member, a first member and a later one. The absent
  // key must leave even the unusual spacing alone.
  const Case cases[] = {
      {"only member", "{\n  \"hooks\": {\n    \"a\": 1\n  }\n}\n", "hooks", "{}\n"},
      {"first of two", "{\n  \"hooks\": 1,\n  \"b\": 2\n}\n", "hooks", "{\n  \"b\": 2\n}\n"},
      {"later member", "{\"a\": 1, \"hooks\": [2], \"c\": 3}", "hooks", "{\"a\": 1, \"c\": 3}"},
      {"absent", "{ \"a\" : 1 }\n", "hooks", "{ \"a\" : 1 }\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RemoveKey(c.text, c.key), c.want);
  }
}

TEST(OrderedJSONTest, Errors) {
  struct Case {
    std::string text, error;
  };
  // Text that is valid JSON but no object gets a different message from malformed text. A second
  // value after the first and a trailing comma both count as malformed.
  const Case cases[] = {
      {"[1]", "settings are not a JSON object"},
      {"\"s\"", "settings are not a JSON object"},
      {"{", "settings are not valid JSON"},
      {"", "settings are not valid JSON"},
      {"{} {}", "settings are not valid JSON"},
      {"{\"a\":1,}", "settings are not valid JSON"},
  };
  for (const Case& c : cases) {
    auto top = ParseTop(c.text);
    ASSERT_FALSE(top.ok()) << c.text;
    EXPECT_EQ(top.error().message(), c.error) << c.text;
  }
  auto twice = ParseTop(R"({"hooks":1,"a":2,"hooks":3})");
  // Duplicate keys do not stop the indexing. They fail only when that key is looked up, so "a" can
  // still be found between the two.
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->members().size(), 3u);
  EXPECT_EQ(twice->Find("hooks").error().message(), R"(settings have more than one "hooks" key)");
  EXPECT_EQ(twice->Set("hooks", Node{}).error().message(), R"(settings have more than one "hooks" key)");
  EXPECT_EQ(twice->Remove("hooks").error().message(), R"(settings have more than one "hooks" key)");
  EXPECT_EQ(*twice->Find("a"), 1);
  EXPECT_EQ(*twice->Find("zz"), -1);

  EXPECT_EQ(DecodeOrdered("1 2").error().message(), "unexpected data after JSON value");
  EXPECT_EQ(DecodeOrdered("]").error().message(), "unexpected ]");
  EXPECT_FALSE(DecodeOrdered("{\"a\"}").ok());
}

TEST(OrderedJSONTest, TreeKeepsOrderDuplicatesAndNumberText) {
  Node n = Parse(R"({"b":1.50,"a":1e3,"b":-0,"t":[true,false,null,"x"]})");
  ASSERT_TRUE(n.IsObject());
  ASSERT_EQ(n.fields.size(), 4u);
  EXPECT_EQ(n.fields[0].key, "b");
  EXPECT_EQ(n.fields[2].key, "b");
  // With two fields named "b" the lookup gives the first one, 1.50 and not -0.
  EXPECT_EQ(n.Get("b")->text, "1.50");
  std::string out;
  WriteCompact(out, n);
  // The output equals the input because field order, the duplicate and the number texts all pass
  // through the tree unchanged.
  EXPECT_EQ(out, R"({"b":1.50,"a":1e3,"b":-0,"t":[true,false,null,"x"]})");
}

TEST(OrderedJSONTest, Strings) {
  struct Case {
    std::string in, plain, serde;
  };
  // The two expected columns differ only for U+2028 and U+2029, which the serde form leaves as raw
  // UTF-8. The byte 0x7f is not escaped in either form, and the invalid byte 0xff becomes the
  // three bytes of U+FFFD.
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\b\f\n\r\t\x01\x1f", R"("\b\f\n\r\t\u0001\u001f")", R"("\b\f\n\r\t\u0001\u001f")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")", "\"\xe2\x80\xa8\xe2\x80\xa9\""},
      {"<&>\x7f", "\"<&>\x7f\"", "\"<&>\x7f\""},
      {"x\xffy", "\"x\xef\xbf\xbdy\"", "\"x\xef\xbf\xbdy\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    std::string plain, serde;
    WriteString(plain, c.in);
    WriteString(serde, c.in, true);
    EXPECT_EQ(plain, c.plain);
    EXPECT_EQ(serde, c.serde);
  }
}

}  // namespace
}  // namespace corvane::hooks
