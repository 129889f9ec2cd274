/*
 * Makes text into one shell word in two passes. The first decodes UTF-8 and stops at the first
 * control character; its result picks between backslashes before special characters and a $'...'
 * string with escapes.
 */
#include "app/Vitrel/Core/shell_escape.h"

#include <cstdint>

namespace corvane::vitrel {
namespace {

// Tab and newline are absent because text holding them takes the $'...' form.
constexpr std::string_view kShellSpecial = " \\'\"`$&;|<>()[]{}*?!#~";

// The length of the UTF-8 sequence that starts text[i], or 1 for a byte that
// does not start a valid one.
size_t SequenceLength(std::string_view text, size_t i, uint32_t* scalar) {
  auto b = static_cast<unsigned char>(text[i]);
  size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > text.size()) {
    *scalar = b;
    return 1;
  }
  // The mask drops the length bits: 0xC2 0x85 gives 2, then 2 << 6 | 5 = 0x85, a control
  // character.
  uint32_t s = n == 1 ? b : b & (0x7F >> n);
  for (size_t k = 1; k < n; k++) {
    auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) {
      *scalar = b;
      return 1;
    }
    s = s << 6 | (c & 0x3F);
  }
  *scalar = s;
  return n;
}

bool IsControl(uint32_t s) { return s < 0x20 || s == 0x7F || (s >= 0x80 && s <= 0x9F); }

}  // namespace

std::string ShellEscape(std::string_view text) {
  bool control = false;
  for (size_t i = 0; i < text.size() && !control;) {
    uint32_t s;
    i += SequenceLength(text, i, &s);
    control = IsControl(s);
  }
  std::string out;
  if (!control) {
    out.reserve(text.size() + text.size() / 8);
    // Going byte by byte cannot split a character, as the special ones are ASCII and multi-byte
    // UTF-8 uses only bytes from 0x80 up.
    for (char c : text) {
      if (kShellSpecial.find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out;
  }
  out = "$'";
  for (size_t i = 0; i < text.size();) {
    uint32_t s;
    size_t n = SequenceLength(text, i, &s);
    switch (s) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case 0x1B: out += "\\e"; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (IsControl(s)) {
          static constexpr char kHex[] = "0123456789abcdef";
          for (size_t k = 0; k < n; k++) {
            auto b = static_cast<unsigned char>(text[i + k]);
            // Two digits each time, the most \x takes, keep a digit that follows in the text from
            // being read into the escape.
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
          }
        } else {
          out.append(text.substr(i, n));
        }
    }
    i += n;
  }
  out += '\'';
  return out;
}

}  // namespace corvane::vitrel
