/*
 * Helpers that fill in a key record: one builds a text-only record, one drops control characters
 * from a key's text, and one maps a key position to its US character.
 */
#include "app/Vitrel/Core/key_event.h"

#include <utility>

namespace corvane::vitrel {

KeyEvent KeyEvent::Committed(std::string text, KeyAction action) {
  KeyEvent ev;
  ev.action = action;
  ev.text = std::move(text);
  return ev;
}

std::string KeyText(std::string_view candidate) {
  if (candidate.empty()) return {};
  // Unsigned, so that a UTF-8 lead byte such as 0xC3 is not negative where char is signed and
  // refused as below 0x20.
  auto first = static_cast<unsigned char>(candidate[0]);
  if (first < 0x20 || first == 0x7f) return {};
  return std::string(candidate);
}

char32_t UsLayoutCharacter(uint32_t x11_keycode) {
  // X11 key codes are the kernel's evdev codes plus 8; the rows of the
  // main block run in order.
  static constexpr std::string_view kRows[] = {
      "1234567890-=",  // 10..21
      "qwertyuiop[]",  // 24..35
      "asdfghjkl;'`",  // 38..49
  };
  static constexpr uint32_t kRowStart[] = {10, 24, 38};
  for (size_t i = 0; i < 3; ++i) {
    // Codes between rows match none: 36 is past "]" at 35 and yields 0.
    if (x11_keycode >= kRowStart[i] && x11_keycode < kRowStart[i] + kRows[i].size()) {
      return static_cast<char32_t>(kRows[i][x11_keycode - kRowStart[i]]);
    }
  }
  static constexpr std::string_view kBottom = "\\zxcvbnm,./";  // 51..61
  if (x11_keycode >= 51 && x11_keycode < 51 + kBottom.size()) {
    return static_cast<char32_t>(kBottom[x11_keycode - 51]);
  }
  if (x11_keycode == 65) return U' ';
  return 0;
}

}  // namespace corvane::vitrel
