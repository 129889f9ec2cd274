/*
 * Cleans, quotes and wraps text on its way to a terminal. Text and paths are walked one decoded
 * rune at a time, so multibyte characters are copied whole and invalid bytes are met singly.
 * Cleaning must come before Bracketed: it strips ESC, which keeps the text from carrying an end
 * marker of its own but would also break the markers if run after. ShellEscape first scans the
 * whole path to pick a quoting form, then builds the word in a second pass.
 */
#include "core/internal/session/supervisor/paste.h"

#include <algorithm>
#include <cstring>

#include "core/internal/strfmt/utf8.h"

namespace corvane::session::supervisor {

namespace {

// Works on decoded runes: U+0085, stored as C2 85, is a control character, while a lone byte 85 is
// invalid UTF-8 and is handled by the callers.
bool IsControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

// The 22 characters a shell reads specially in a word.
bool NeedsBackslash(char32_t r) {
  static constexpr std::string_view kSpecial = " \\'\"`$&;|<>()[]{}*?!#~";
  // The range test must come first, because the cast keeps only the low byte: U+0124 would
  // otherwise pass for '$' (0x24).
  return r < 0x80 && kSpecial.find(static_cast<char>(r)) != std::string_view::npos;
}

// Two digits are written even for small values, so that a digit following in the path is not read
// as part of the escape.
void AppendHex(std::string& out, unsigned char b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(kDigits[b >> 4]);
  out.push_back(kDigits[b & 0xF]);
}

}  // namespace

std::string SanitizePrompt(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    strfmt::DecodedRune d = strfmt::DecodeRune(text);
    // The width tells a bad byte from a real U+FFFD in the text, which decodes to the same rune
    // but is three bytes wide.
    bool invalid = d.rune == strfmt::kRuneError && d.width == 1;
    if (invalid) {
      strfmt::AppendRune(out, strfmt::kRuneError);
    } else if (!IsControl(d.rune) || d.rune == '\t' || d.rune == '\n') {
      out.append(text.substr(0, d.width));
    }
    text.remove_prefix(d.width);
  }
  return out;
}

std::string ShellEscape(std::string_view path) {
  bool ansi = !strfmt::ValidUTF8(path);
  for (std::string_view rest = path; !ansi && !rest.empty();) {
    strfmt::DecodedRune d = strfmt::DecodeRune(rest);
    ansi = IsControl(d.rune);
    rest.remove_prefix(d.width);
  }
  std::string out;
  if (!ansi) {
    for (std::string_view rest = path; !rest.empty();) {
      strfmt::DecodedRune d = strfmt::DecodeRune(rest);
      if (NeedsBackslash(d.rune)) out.push_back('\\');
      out.append(rest.substr(0, d.width));
      rest.remove_prefix(d.width);
    }
    return out;
  }
  out = "$'";
  for (std::string_view rest = path; !rest.empty();) {
    strfmt::DecodedRune d = strfmt::DecodeRune(rest);
    std::string_view bytes = rest.substr(0, d.width);
    rest.remove_prefix(d.width);
    if (d.rune == strfmt::kRuneError && d.width == 1) {
      AppendHex(out, static_cast<unsigned char>(bytes[0]));
      continue;
    }
    // Inside this switch, continue moves on to the next rune of the loop, while break falls
    // through to the general cases below.
    switch (d.rune) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0x1B: out += "\\e"; continue;
      case '\\': out += "\\\\"; continue;
      case '\'': out += "\\'"; continue;
      default: break;
    }
    if (IsControl(d.rune)) {
      // Escaped byte by byte, not by code point: U+0085 becomes \xc2\x85.
      for (char b : bytes) AppendHex(out, static_cast<unsigned char>(b));
    } else {
      out.append(bytes);
    }
  }
  out += "'";
  return out;
}

std::string Bracketed(std::string_view text) {
  std::string out;
  // With the full size reserved the appends do not reallocate, which would leave a copy of the
  // text behind that Wipe cannot reach.
  out.reserve(kPasteStart.size() + text.size() + kPasteEnd.size());
  out.append(kPasteStart).append(text).append(kPasteEnd);
  return out;
}

void Wipe(std::string& s) {
  // volatile: the zeroing must not be dropped as a dead store.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

}  // namespace corvane::session::supervisor
