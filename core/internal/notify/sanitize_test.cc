/*
 * Runs Clean over a table of small inputs, then over inputs at and past the limit, and last checks
 * that Sanitize cuts title and body each at its own limit. The table passes kTitleLimit, which
 * none of its inputs reaches, so a failing row points at the character rules and not at the cut.
 * Inputs are spelled as UTF-8 bytes, and a literal is split where the next letter would otherwise
 * be read as one more hex digit, as in "\x9c" "b".
 */
#include "core/internal/notify/sanitize.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::notify {
namespace {

struct CleanCase {
  const char* name;
  // Built from a C string, so a NUL byte in a row would end the input there.
  std::string input;
  std::string want;
};

TEST(Clean, Table) {
  const CleanCase cases[] = {
      {"plain", "hello", "hello"},
      {"osc ended by bel", "\x1b]0;evil\x07title", "title"},
      {"osc ended by st", "a\x1b]9;x\x1b\\b", "ab"},
      {"osc ended by c1 st", "a\x1b]9;x\xc2\x9c" "b", "ab"},
      {"esc inside string is not its end", "\x1b]x\x1b" "a\x07" "b", "b"},
      {"esc esc backslash ends string", "\x1b]x\x1b\x1b\\b", "b"},
      {"unterminated string runs to the end", "keep\x1bPq#0;2;0;0;0 more", "keep"},
      {"dcs sos pm apc", "\x1bPd\x07" "1\x1bXs\x07" "2\x1b^p\x07" "3\x1b_a\x07" "4", "1234"},
      {"csi", "\x1b[1;31mred\x1b[0m", "red"},
      {"csi keeps going past non-final bytes", "\x1b[?25\xc3\xa9hX", "X"},
      {"two-character escape", "a\x1b" "7b\x1b" "cc", "abc"},
      {"esc at end", "ab\x1b", "ab"},
      {"c1 csi", "\xc2\x9b" "1mok", "ok"},
      {"c1 osc", "\xc2\x9d" "0;t\x07ok", "ok"},
      {"c1 dcs ended by st", "\xc2\x90q\xc2\x9cok", "ok"},
      {"other c1 and del removed", "a\xc2\x85" "b\x7f" "c\xc2\x80" "d", "abcd"},
      {"white space runs", "a\t\n\nb", "a b"},
      {"unicode spaces", "a\xc2\xa0" "b\xe2\x80\x83" "c\xe3\x80\x80" "d\xe2\x80\xa8" "e", "a b c d e"},
      {"leading and trailing space", " \t x y \r\n", "x y"},
      {"removed controls keep pending space", "a \x01 b", "a b"},
      {"controls join words", "a\x01" "b", "ab"},
      {"escape between spaces", "a \x1b[1m b", "a b"},
      {"hidden characters", "a\xe2\x80\x8b" "b\xf3\xa0\x80\x81" "c\xef\xbb\xbf", "abc"},
      {"joiners kept", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9"},
      {"invalid bytes dropped", "a\xff" "b\xc3" "c", "abc"},
      {"invalid byte is no character after esc", "a\x1b\xff" "xb", "ab"},
      {"replacement character kept", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"only escapes and space", " \x1b]0;x\x07 \t\x1b[2J ", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.input, kTitleLimit), c.want) << c.name;
}

TEST(Clean, CutsAtTheLimitInCharacters) {
  EXPECT_EQ(Clean(std::string(201, 'x'), 200), std::string(200, 'x'));
  EXPECT_EQ(Clean(std::string(200, 'x'), 200), std::string(200, 'x'));
  // The cut falls right after a space: it goes with the rest.
  EXPECT_EQ(Clean(std::string(199, 'x') + " yz", 200), std::string(199, 'x'));
  // The three spaces stay pending until y arrives, then go out as one space, the 200th character.
  // y finds the limit reached, and the final trim takes the space back, which leaves 199.
  EXPECT_EQ(Clean(std::string(199, 'x') + "   y", 200), std::string(199, 'x'));
  // Multi-byte characters count once.
  std::string e_acute = "\xc3\xa9";
  std::string long_text;
  // Twelve characters are 24 bytes; a limit counted in bytes would keep five of them, not ten.
  for (int i = 0; i < 12; ++i) long_text += e_acute;
  std::string want;
  for (int i = 0; i < 10; ++i) want += e_acute;
  EXPECT_EQ(Clean(long_text, 10), want);
  // What is removed does not count.
  EXPECT_EQ(Clean("\x1b[1m" + std::string(10, 'a') + "\x1b[0m", 10), std::string(10, 'a'));
  EXPECT_EQ(Clean("abc", 0), "");
}

TEST(Sanitize, LimitsTitleAndBody) {
  // Each text is one character over its own limit, so exchanging the two limits would fail both
  // checks.
  Cleaned c = Sanitize(std::string(201, 't'), std::string(1001, 'b'));
  EXPECT_EQ(c.title, std::string(200, 't'));
  EXPECT_EQ(c.body, std::string(1000, 'b'));

  c = Sanitize("\x1b]0;x\x07title", "a\t\n\nb");
  EXPECT_EQ(c.title, "title");
  EXPECT_EQ(c.body, "a b");
}

}  // namespace
}  // namespace corvane::notify
