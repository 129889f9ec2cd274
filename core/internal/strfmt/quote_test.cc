/*
 * Checks quoting against literal expected texts, one table per function, plus single probes of
 * IsPrint. Raw string literals hold the expected escapes as they appear in the output, while
 * ordinary literals are used where the character itself must come through unchanged. The cases
 * cover each form of escape, characters that look blank but do not print, and input that is not
 * UTF-8.
 */
#include "core/internal/strfmt/quote.h"

#include <gtest/gtest.h>

namespace corvane::strfmt {
namespace {

struct QuoteCase {
  const char* name;
  std::string_view input;
  std::string_view want;
};

TEST(Quote, Table) {
  using namespace std::string_view_literals;
  // The nul case needs the sv suffix: a plain literal converts to a string_view that ends at the
  // first zero byte, which would leave only the a.
  const QuoteCase cases[] = {
      {"empty", "", R"("")"},
      {"plain", "hello world", R"("hello world")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"named escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"nul", "a\0b"sv, R"("a\x00b")"},
      {"escape char", "\x1b[0m", R"("\x1b[0m")"},
      {"del", "\x7f", R"("\x7f")"},
      {"no-break space", "a\u00a0b", R"("a\u00a0b")"},
      {"ideographic space", "\u3000", R"("\u3000")"},
      {"soft hyphen", "\u00ad", R"("\u00ad")"},
      {"zero-width space", "a\u200bb", R"("a\u200bb")"},
      {"line separator", "\u2028", R"("\u2028")"},
      {"tag character", "\U000e0001", R"("\U000e0001")"},
      {"private use", "\U0010ffff", R"("\U0010ffff")"},
      {"accented letter", "caf\u00e9", "\"caf\u00e9\""},
      {"combining mark", "e\u0301", "\"e\u0301\""},
      {"emoji", "\U0001F600", "\"\U0001F600\""},
      {"replacement char kept", "\ufffd", "\"\ufffd\""},
      {"invalid bytes", "\xff\xfe", R"("\xff\xfe")"},
      {"truncated sequence", "ab\xe2\x82", R"("ab\xe2\x82")"},
      {"surrogate bytes", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.input), c.want) << c.name;
  }
}

TEST(QuoteBounded, CutsLongValuesAtACharacter) {
  const std::string a64(64, 'a');
  struct Case {
    std::string in;
    std::string want;
  };
  // Lengths sit on both sides of the 64-byte limit: 64 is quoted whole, 65 is cut. The number in
  // the suffix is the full input size, so 20 << 20 gives 20971520.
  const Case cases[] = {
      {"", "\"\""},
      {a64, "\"" + a64 + "\""},
      {a64 + "b", "\"" + a64 + "\"... (65 bytes)"},
      {std::string(20 << 20, 'x'), "\"" + std::string(64, 'x') + "\"... (20971520 bytes)"},
      // A two-byte é across the limit is left out whole.
      {std::string(63, 'a') + "\xc3\xa9" + "z", "\"" + std::string(63, 'a') + "\"... (66 bytes)"},
      // Bytes of invalid UTF-8 count one by one and stay escaped.
      {std::string(70, '\xff'), "\"" + [] {
         // Each 0xff byte counts as one towards the limit, so 64 of the 70 are kept, although they
         // take 256 characters once escaped.
         std::string s;
         for (int i = 0; i < 64; i++) s += "\\xff";
         return s;
       }() + "\"... (70 bytes)"},
  };
  // The size is enough to identify a failing case, as no two inputs have the same length.
  for (const Case& c : cases) EXPECT_EQ(QuoteBounded(c.in), c.want) << c.in.size();
}

TEST(IsPrint, FollowsCategories) {
  EXPECT_TRUE(IsPrint(' '));
  EXPECT_TRUE(IsPrint('~'));
  EXPECT_TRUE(IsPrint(0x00E9));   // letter
  EXPECT_TRUE(IsPrint(0x0301));   // mark
  EXPECT_TRUE(IsPrint(0x20AC));   // symbol
  EXPECT_FALSE(IsPrint('\n'));
  EXPECT_FALSE(IsPrint(0x7F));
  // Lies above ASCII, so this goes through the category lookup and not the ASCII range test.
  EXPECT_FALSE(IsPrint(0x85));    // control
  EXPECT_FALSE(IsPrint(0x00A0));  // space separator
  EXPECT_FALSE(IsPrint(0x200B));  // format
  EXPECT_FALSE(IsPrint(0x0378));  // unassigned
  // One past the largest code point, refused before the lookup.
  EXPECT_FALSE(IsPrint(0x110000));
}

}  // namespace
}  // namespace corvane::strfmt
