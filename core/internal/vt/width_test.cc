/*
 * Checks Width against libvterm itself, for each code point from U+00A0 to U+10FFFF except the
 * surrogates. Every character is written as UTF-8 to a real terminal state, whose glyph callback
 * appends one number per character to seen. Width's answers are then compared with seen by
 * position, so a missing or extra callback has to be ruled out first.
 */
#include "core/internal/vt/width.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <string>
#include <vector>

namespace corvane::vt {
namespace {

// Has no one-byte form, so c must be 0x80 or more; the test starts at 0xA0. U+0301 takes the first
// branch: 0xC0 | 0x0C gives 0xCC, then 0x80 | 0x01 gives 0x81.
std::string Utf8(uint32_t c) {
  std::string s;
  if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 63));
  } else {
    s += static_cast<char>(0xF0 | c >> 18);
    s += static_cast<char>(0x80 | (c >> 12 & 63));
    s += static_cast<char>(0x80 | (c >> 6 & 63));
  }
  s += static_cast<char>(0x80 | (c & 63));
  return s;
}

// Each character after an 'A' at the start of a row: libvterm draws it with
// its width, or draws the 'A' again with it joined when it combines.
TEST(WidthTest, AgreesWithLibvtermOnEveryCharacter) {
  VTerm* vt = vterm_new(4, 10);
  vterm_set_utf8(vt, 1);
  VTermState* state = vterm_obtain_state(vt);
  std::vector<int> seen;
  static const VTermStateCallbacks kCallbacks = {
      .putglyph =
          [](VTermGlyphInfo* info, VTermPos, void* user) {
            auto* seen = static_cast<std::vector<int>*>(user);
            if (info->chars[0] != 'A') seen->push_back(info->width);
            if (info->chars[0] == 'A' && info->chars[1] != 0) seen->push_back(0);
            return 1;
          },
  };
  vterm_state_set_callbacks(state, &kCallbacks, &seen);
  vterm_state_reset(state, 1);

  std::vector<uint32_t> chars;
  for (uint32_t c = 0xA0; c < 0x110000; ++c) {
    if (c < 0xD800 || c > 0xDFFF) chars.push_back(c);
  }
  constexpr size_t kBatch = 4096;
  for (size_t from = 0; from < chars.size(); from += kBatch) {
    std::string in;
    size_t to = std::min(chars.size(), from + kBatch);
    // Moving the cursor home before each 'A' keeps every pair in the first columns, so nothing
    // wraps or scrolls.
    for (size_t i = from; i < to; ++i) in += "\x1b[HA" + Utf8(chars[i]);
    seen.clear();
    vterm_input_write(vt, in.data(), in.size());
    ASSERT_EQ(seen.size(), to - from) << "from U+" << std::hex << chars[from];
    for (size_t i = from; i < to; ++i) {
      ASSERT_EQ(Width(chars[i]), seen[i - from]) << "U+" << std::hex << chars[i];
    }
  }
  vterm_free(vt);
}

}  // namespace
}  // namespace corvane::vt
