#include "core/internal/notify/sanitize.h"

#include "core/internal/strfmt/utf8.h"
#include "core/internal/text/label.h"

namespace corvane::notify {

namespace {

constexpr char32_t kESC = 0x1B;
constexpr char32_t kBEL = 0x07;
constexpr char32_t kST = 0x9C;
constexpr char32_t kCSI = 0x9B;

// U+0085 is not here: as a C1 control it is removed, not spaced.
bool Space(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The character after ESC that opens a control string: DCS, SOS, OSC, PM,
// APC.
bool OpensString(char32_t c) { return c == 'P' || c == 'X' || c == ']' || c == '^' || c == '_'; }

// The 8-bit forms of the same.
bool C1String(char32_t c) { return c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F; }

enum class Mode {
  kText,
  kEscape,        // after ESC
  kSequence,      // inside a control sequence, up to its final byte
  kString,        // inside a control string, up to its terminator
  kStringEscape,  // after ESC inside a control string
};

}  // namespace

std::string Clean(std::string_view text, size_t limit) {
  std::string out;
  size_t written = 0;  // characters in out
  bool pending = false;
  Mode mode = Mode::kText;
  while (!text.empty()) {
    strfmt::DecodedRune d = strfmt::DecodeRune(text);
    text.remove_prefix(d.width);
    char32_t c = d.rune;
    if (c == strfmt::kRuneError && d.width == 1) continue;  // an invalid byte

    switch (mode) {
      case Mode::kEscape:
        mode = OpensString(c) ? Mode::kString : c == '[' ? Mode::kSequence : Mode::kText;
        continue;
      case Mode::kSequence:
        if (c >= 0x40 && c <= 0x7E) mode = Mode::kText;
        continue;
      case Mode::kString:
      case Mode::kStringEscape:
        if (c == kBEL || c == kST || (mode == Mode::kStringEscape && c == '\\')) {
          mode = Mode::kText;
        } else {
          mode = c == kESC ? Mode::kStringEscape : Mode::kString;
        }
        continue;
      case Mode::kText:
        break;
    }

    if (c == kESC) {
      mode = Mode::kEscape;
    } else if (c == kCSI) {
      mode = Mode::kSequence;
    } else if (C1String(c)) {
      mode = Mode::kString;
    } else if (c >= 0x7F && c <= 0x9F) {
      // Other C1 controls and DEL: dropped.
    } else if (Space(c)) {
      pending = true;
    } else if (c < 0x20 || text::Hidden(c)) {
      // Dropped without touching a pending space.
    } else {
      if (pending && written > 0) {
        if (written == limit) break;
        out.push_back(' ');
        ++written;
      }
      pending = false;
      if (written == limit) break;
      strfmt::AppendRune(out, c);
      ++written;
    }
  }
  // Only a cut can leave a space at the end.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

Cleaned Sanitize(std::string_view title, std::string_view body) {
  return Cleaned{Clean(title, kTitleLimit), Clean(body, kBodyLimit)};
}

}  // namespace corvane::notify
