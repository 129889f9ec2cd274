/*
 * Pins the exact output of both JSON string writers, mostly with raw literals, where a backslash
 * in the expected text is a real backslash.
 */
#include "core/internal/strfmt/json.h"

#include <gtest/gtest.h>

namespace corvane::strfmt {
namespace {

using namespace std::string_view_literals;

std::string JSONString(std::string_view s, bool escape_html = false) {
  std::string out;
  AppendJSONString(out, s, escape_html);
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
      {"named controls at the end", "line\nfeed\ttab\r", R"("line\nfeed\ttab\r")"},
      {"other controls", "\x01\x1b\b\f", R"("\u0001\u001b\u0008\u000c")"},
      {"nul", "a\0b"sv, R"("a\u0000b")"},
      {"nul and bell", "nul\0bell\a"sv, R"("nul\u0000bell\u0007")"},
      {"del kept", "\x7f", "\"\x7f\""},
      {"html kept", "<a&b>", R"("<a&b>")"},
      {"utf-8 kept", "caf\u00e9 \U0001F600", "\"caf\u00e9 \U0001F600\""},
      {"utf-8 kept, three bytes", "caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {"invalid bytes", "a\xff\xfe" "b", R"("a\ufffd\ufffdb")"},
      {"invalid byte, then a truncated sequence", "bad\xff\xc3", R"("bad\ufffd\ufffd")"},
      {"truncated sequence", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"line separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"line separator at the end", "sep\xe2\x80\xa8", R"("sep\u2028")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JSONString(c.input), c.want) << c.name;
  }
}

TEST(AppendJSONString, EscapesHTMLWhenAsked) {
  EXPECT_EQ(JSONString("<a&b>", true), R"("\u003ca\u0026b\u003e")");
  // The option adds to the usual escapes and does not replace them: the quote and the newline come
  // out as before.
  EXPECT_EQ(JSONString("\"<\n", true), R"("\"\u003c\n")");
}

TEST(AppendMinimalJSONString, EscapesOnlyWhatJSONRequires) {
  auto minimal = [](std::string_view s, bool separators) {
    std::string out;
    AppendMinimalJSONString(out, s, separators);
    return out;
  };
  EXPECT_EQ(minimal("a\"\\\b\f\n\r\t\x01\x7f/<", false), R"("a\"\\\b\f\n\r\t\u0001)" "\x7f/<\"");
  EXPECT_EQ(minimal("x\xffy", false), "\"x\xef\xbf\xbdy\"");
  // The same separator is kept as raw bytes without the flag and escaped with it.
  EXPECT_EQ(minimal("\xe2\x80\xa8", false), "\"\xe2\x80\xa8\"");
  EXPECT_EQ(minimal("\xe2\x80\xa8\xe2\x80\xa9", true), R"("\u2028\u2029")");
}

}  // namespace
}  // namespace corvane::strfmt
