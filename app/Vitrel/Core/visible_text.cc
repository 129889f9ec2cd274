/*
 * Rewrites UTF-8 text scalar by scalar through one mapping. EscapeLines applies it to each piece
 * between line feeds and puts the line feeds back itself, since the mapping would turn them into
 * U+240A.
 */
#include "app/Vitrel/Core/visible_text.h"

#include <unicode/uchar.h>

#include "core/internal/strfmt/utf8.h"

namespace corvane::vitrel {
namespace {

char32_t Visible(char32_t c) {
  if (c == U'\t') return c;
  // Escape, 0x1B, becomes 0x241B.
  if (c < 0x20) return c + 0x2400;
  if (c == 0x2028 || c == 0x2029) return 0x2424;
  // Has to precede the class test, which would turn this control into U+FFFD.
  if (c == 0x7F) return 0x2421;
  int8_t type = u_charType(static_cast<UChar32>(c));
  if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return strfmt::kRuneError;
  return c;
}

void EscapeInto(std::string& out, std::string_view text) {
  while (!text.empty()) {
    strfmt::DecodedRune d = strfmt::DecodeRune(text);
    strfmt::AppendRune(out, Visible(d.rune));
    text.remove_prefix(d.width);
  }
}

}  // namespace

std::string VisibleText::Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  EscapeInto(out, text);
  return out;
}

std::string VisibleText::EscapeLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // Drops a single CR, so "a\r\r\n" still shows one as U+240D.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    EscapeInto(out, line);
    if (lf == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(lf + 1);
  }
  return out;
}

}  // namespace corvane::vitrel
