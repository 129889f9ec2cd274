/*
 * Checks the three character tests with one table each. Hidden and Control are tried on single
 * code points, mostly at the edges of their ranges. Label decodes UTF-8 and applies both to each
 * character, so its table covers whole strings, including broken UTF-8.
 */
#include "core/internal/text/label.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::text {
namespace {

// The tag block is tried at both ends, U+E0000 and U+E007F, and just past it at U+E0080. 0x110000
// lies beyond the last code point and is answered before ICU is asked.
TEST(Hidden, Table) {
  const struct {
    char32_t c;
    bool want;
  } cases[] = {
      {0x200B, true},   // zero-width space
      {0x2060, true},   // word joiner
      {0xFEFF, true},   // byte order mark
      {0x202E, true},   // right-to-left override
      {0x00AD, true},   // soft hyphen
      {0xE0041, true},  // tag latin capital a
      {0xE0000, true},  // unassigned, but in the tag block
      {0xE007F, true},  // cancel tag
      {0x200C, false},  // zero-width non-joiner
      {0x200D, false},  // zero-width joiner
      {'a', false},
      {' ', false},
      {0x00E9, false},
      {0x1F600, false},
      {0xE0080, false},  // just past the tag block
      {'\n', false},     // a control, not a format character
      {0xFFFD, false},
      {0x110000, false},
  };
  for (const auto& c : cases) {
    // The cast makes a failing row print as a hexadecimal number.
    EXPECT_EQ(Hidden(c.c), c.want) << std::hex << static_cast<uint32_t>(c.c);
  }
}

// Each range is tried on both sides of an edge: 0x1F and space, ~ and 0x7F, 0x9F and 0xA0, 0x2027
// and 0x2028, 0x2029 and 0x202A. U+200B is false here though Hidden accepts it.
TEST(Control, Table) {
  const struct {
    char32_t c;
    bool want;
  } cases[] = {
      {0x00, true},   {'\t', true},   {'\n', true},   {'\r', true},
      {0x1F, true},   {0x7F, true},   {0x80, true},   {0x85, true},
      {0x9F, true},   {0x2028, true}, {0x2029, true}, {' ', false},
      {'~', false},   {0xA0, false},  {0x200B, false}, {0x2027, false},
      {0x202A, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Control(c.c), c.want) << std::hex << static_cast<uint32_t>(c.c);
  }
}

TEST(Label, Table) {
  const struct {
    const char* name;
    // A std::string and not a char pointer, so that the NUL row keeps all three of its bytes.
    std::string text;
    bool want;
  } cases[] = {
      {"plain", "Fix login form", true},
      {"empty", "", true},
      {"accents and CJK", "caf\u00e9 \u65e5\u672c", true},
      {"emoji joined by ZWJ", "\U0001F468\u200D\U0001F469\u200D\U0001F467", true},
      {"non-joiner", "\u0645\u200C\u0627", true},
      {"invalid byte reads as U+FFFD", "bad \xff byte", true},
      {"truncated sequence", "cut \xe2\x82", true},
      {"tab", "a\tb", false},
      {"line feed", "a\nb", false},
      {"carriage return", "a\rb", false},
      {"NUL", std::string("a\0b", 3), false},
      {"NEL U+0085", "a\u0085b", false},
      {"line separator", "a\u2028b", false},
      {"paragraph separator", "a\u2029b", false},
      {"right-to-left override", "txt.\u202Eexe", false},
      {"zero-width space", "log\u200Bin", false},
      {"byte order mark", "\uFEFFname", false},
      {"tag character", "flag\U000E0067", false},
      {"control at the end", "name\x7f", false},
  };
  // The rows with a bad character at the start, in the middle and at the end show that Label looks
  // at the whole text.
  for (const auto& c : cases) EXPECT_EQ(Label(c.text), c.want) << c.name;
}

}  // namespace
}  // namespace corvane::text
