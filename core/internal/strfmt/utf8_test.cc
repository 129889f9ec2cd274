/*
 * Exercises the decoder with one table of valid and malformed sequences, then the functions built
 * on it. Inputs are mostly spelled as hex bytes, so that malformed sequences can be written and
 * the exact encoding is visible. Checks on DecodeRune compare both rune and width, since the rune
 * alone cannot separate an error from an encoded U+FFFD.
 */
#include "core/internal/strfmt/utf8.h"

#include <gtest/gtest.h>

namespace corvane::strfmt {
namespace {

struct DecodeCase {
  const char* name;
  std::string_view input;
  char32_t rune;
  size_t width;
};

TEST(DecodeRune, Table) {
  const DecodeCase cases[] = {
      {"ascii", "a", 'a', 1},
      {"two bytes", "\xc3\xa9", 0xE9, 2},
      {"three bytes", "\xe2\x82\xac", 0x20AC, 3},
      {"four bytes", "\xf0\x9f\x98\x80", 0x1F600, 4},
      {"largest scalar", "\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"lone continuation", "\x80", kRuneError, 1},
      {"overlong two", "\xc0\xaf", kRuneError, 1},
      {"overlong three", "\xe0\x80\xaf", kRuneError, 1},
      {"surrogate", "\xed\xa0\x80", kRuneError, 1},
      {"above max", "\xf4\x90\x80\x80", kRuneError, 1},
      {"truncated", "\xe2\x82", kRuneError, 1},
      {"bad continuation", "\xe2\x28\xa1", kRuneError, 1},
      {"ff", "\xff", kRuneError, 1},
      {"encoded replacement char", "\xef\xbf\xbd", kRuneError, 3},
  };
  for (const auto& c : cases) {
    DecodedRune d = DecodeRune(c.input);
    EXPECT_EQ(d.rune, c.rune) << c.name;
    EXPECT_EQ(d.width, c.width) << c.name;
  }
  // Width 0 marks empty input, whereas a bad byte has width 1.
  EXPECT_EQ(DecodeRune("").width, 0u);
}

TEST(ValidUTF8, AcceptsOnlyWellFormedText) {
  EXPECT_TRUE(ValidUTF8(""));
  EXPECT_TRUE(ValidUTF8("caf\xc3\xa9 \xf0\x9f\x98\x80"));
  EXPECT_FALSE(ValidUTF8("caf\xc3"));
  // These bytes would decode to U+DFFF, the last surrogate, if the second byte were not limited
  // after ED.
  EXPECT_FALSE(ValidUTF8("\xed\xbf\xbf"));
}

TEST(AppendRune, RoundTripsThroughDecode) {
  // Covers each encoded length from one to four bytes, and the largest code point.
  for (char32_t r : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    AppendRune(s, r);
    DecodedRune d = DecodeRune(s);
    EXPECT_EQ(d.rune, r);
    // Equal sizes show that the decoder consumed everything AppendRune wrote.
    EXPECT_EQ(d.width, s.size());
  }
  std::string bad;
  AppendRune(bad, 0xD800);
  EXPECT_EQ(bad, "\xef\xbf\xbd");
}

TEST(ToValidUTF8, ReplacesEachInvalidRunOnce) {
  // Literals such as "\xff" "b" are split because a hex escape takes in every hex digit that
  // follows, and b is one.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"a\xff\xfe\xc3" "b", "a\xef\xbf\xbd" "b"},
      {"\xef\xbf\xbd\xff", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xe2\x82", "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToValidUTF8(c.in), c.want) << c.in;
}

TEST(TrimUnicodeSpace, TrimsEveryUnicodeSpaceButNoBrokenByte) {
  EXPECT_EQ(TrimUnicodeSpace("\xc2\xa0\t a b \xe3\x80\x80\xe2\x80\xa9"), "a b");
  EXPECT_EQ(TrimUnicodeSpace(" \xe2\x80\x8a "), "");
  // The final C2 could begin a no-break space (C2 A0), but alone it is invalid and so is kept, as
  // is the FF.
  EXPECT_EQ(TrimUnicodeSpace(" \xff x\xc2"), "\xff x\xc2");
  EXPECT_EQ(TrimUnicodeSpace("\xe2\x80\x8b"), "\xe2\x80\x8b");  // zero width is no space
}

}  // namespace
}  // namespace corvane::strfmt
