#include "core/internal/cli/visible.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/internal/strfmt/utf8.h"
#include "core/internal/text/label.h"

namespace corvane::cli {

namespace {

// Format characters by their general category. text::Hidden spares the
// joiners, which labels may hold; here they are shown, since a reader
// cannot otherwise tell that they are there.
bool Format(char32_t c) { return c <= 0x10FFFF && u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR; }

}  // namespace

std::string Visible(std::string_view text, bool keepWhitespace) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    strfmt::DecodedRune d = strfmt::DecodeRune(text);
    char32_t c = d.rune;
    if (c == strfmt::kRuneError && d.width == 1) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(text[0]));
    } else if (c == '\n' || c == '\t') {
      if (keepWhitespace) {
        out += static_cast<char>(c);
      } else {
        out += c == '\n' ? "\\n" : "\\t";
      }
    } else if (text::Control(c)) {
      if (c < 0x80) {
        fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(c));
      } else {
        fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
      }
    } else if (Format(c)) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out.append(text.substr(0, d.width));
    }
    text.remove_prefix(d.width);
  }
  return out;
}

}  // namespace corvane::cli
