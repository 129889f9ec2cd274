/*
 * Checks both escapers against a table of inputs, then checks Escape alone on format and C1
 * characters and on a long run of scalars. The table pins the exact output, the second test the
 * classes that turn into U+FFFD, and the last the rule that one scalar in gives one scalar out.
 */
#include "app/Vitrel/Core/visible_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/internal/strfmt/utf8.h"

namespace corvane::vitrel {
namespace {

std::string Utf8(char32_t c) {
  std::string s;
  strfmt::AppendRune(s, c);
  return s;
}

TEST(VisibleText, EscapeAndEscapeLines) {
  // Each row holds one input with the results expected from Escape and from EscapeLines, which
  // differ only where the input has a line feed.
  struct Case {
    const char* name;
    std::string in, escape, lines;
  };
  // The NUL row gives its length because a plain literal would end at the NUL. The ill-formed row
  // splits its literal because a hex escape takes every hex digit that follows, and b is one.
  const Case cases[] = {
      {"empty", "", "", ""},
      {"tab stays", "a\tb", "a\tb", "a\tb"},
      {"line feed", "a\nb", "a\u240Ab", "a\nb"},
      {"crlf", "x\r\ny", "x\u240D\u240Ay", "x\ny"},
      {"lone cr", "a\rb\rc", "a\u240Db\u240Dc", "a\u240Db\u240Dc"},
      {"cr cr lf", "a\r\r\nb", "a\u240D\u240D\u240Ab", "a\u240D\nb"},
      {"trailing and doubled lf", "a\n\nb\n", "a\u240A\u240Ab\u240A", "a\n\nb\n"},
      {"leading lf", "\na", "\u240Aa", "\na"},
      {"nul and delete", std::string("\0\x7f", 2), "\u2400\u2421", "\u2400\u2421"},
      {"colour escape shows", "\x1b[31mred", "\u241B[31mred", "\u241B[31mred"},
      {"next line is no break", "a\u0085b", "a\uFFFDb", "a\uFFFDb"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a\u2424b\u2424c", "a\u2424b\u2424c"},
      {"right-to-left override", "abc\u202Edef", "abc\uFFFDdef", "abc\uFFFDdef"},
      {"zwj sequence", "\U0001F468\u200D\U0001F469", "\U0001F468\uFFFD\U0001F469", "\U0001F468\uFFFD\U0001F469"},
      {"byte order mark", "\uFEFFhi", "\uFFFDhi", "\uFFFDhi"},
      {"kept: accents, vs16, ideographs, rtl", "e\u0301\u2764\uFE0F\u6F22\u05D0\u0627",
       "e\u0301\u2764\uFE0F\u6F22\u05D0\u0627", "e\u0301\u2764\uFE0F\u6F22\u05D0\u0627"},
      {"kept: private use, unassigned, U+FFFD", "\uE000\U000E0080\uFFFD", "\uE000\U000E0080\uFFFD",
       "\uE000\U000E0080\uFFFD"},
      {"ill-formed byte",
       "a\xff"
       "b",
       "a\uFFFDb", "a\uFFFDb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VisibleText::Escape(c.in), c.escape) << c.name;
    EXPECT_EQ(VisibleText::EscapeLines(c.in), c.lines) << c.name;
  }
}

// The format characters that hide or reorder text, Unicode 15's included
// (U+13430..U+1343F became Cf in 15.0).
TEST(VisibleText, FormatCharactersBecomeReplacement) {
  const char32_t format[] = {0x00AD, 0x061C, 0x180E, 0x200B, 0x200C, 0x200E,  0x200F,  0x202A,  0x202E,  0x2060, 0x2064,
                             0x2066, 0x2069, 0xFEFF, 0xFFF9, 0xFFFB, 0xE0001, 0xE0020, 0xE007F, 0x13430, 0x1343F};
  for (char32_t c : format) EXPECT_EQ(VisibleText::Escape(Utf8(c)), "\uFFFD") << std::hex << uint32_t(c);
  // Covers the 32 C1 controls, U+0085 among them.
  for (char32_t c = 0x80; c <= 0x9F; ++c) EXPECT_EQ(VisibleText::Escape(Utf8(c)), "\uFFFD") << uint32_t(c);
}

// Over the planes that hold assigned characters (0, 1, 2 and 14) and the
// last scalar.
TEST(VisibleText, EveryScalarGivesExactlyOne) {
  // Joins the scalars into one string, so that a character swallowed or doubled next to its
  // neighbour shows up in the count too.
  std::string all;
  size_t count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are left out because they are not scalars and have no valid UTF-8 form.
    if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0x30000 && c < 0xE0000) || (c >= 0xF0000 && c < 0x10FFFF)) continue;
    strfmt::AppendRune(all, c);
    ++count;
  }
  std::string out = VisibleText::Escape(all);
  // Stops the test on malformed output, as the count below means something only for valid UTF-8.
  ASSERT_TRUE(strfmt::ValidUTF8(out));
  size_t scalars = 0;
  for (std::string_view rest = out; !rest.empty(); ++scalars) rest.remove_prefix(strfmt::DecodeRune(rest).width);
  EXPECT_EQ(scalars, count);
}

}  // namespace
}  // namespace corvane::vitrel
