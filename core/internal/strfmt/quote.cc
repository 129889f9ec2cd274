/*
 * Turns bytes into a double-quoted, escaped literal. Quote decodes the input rune by rune and
 * passes what decodes to AppendEscaped, where IsPrint decides whether the original bytes are
 * copied or an escape is written. A byte that does not decode bypasses that choice and becomes hex
 * directly. QuoteBounded cuts first and quotes afterwards, so its limit counts input bytes and the
 * escaped text can be longer.
 */
#include "core/internal/strfmt/quote.h"

#include <unicode/uchar.h>

#include "core/internal/strfmt/utf8.h"

namespace corvane::strfmt {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Writes exactly the given number of digits, highest first, so leading zeros stay: 0xA0 with 4
// digits gives 00a0.
void AppendHex(std::string& out, char32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kLowerHex[(v >> shift) & 0xF]);
  }
}

void AppendEscaped(std::string& out, char32_t r, std::string_view encoded) {
  // Tested before IsPrint, since both characters print and would otherwise be copied bare.
  if (r == '"' || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (IsPrint(r)) {
    out.append(encoded);
    return;
  }
  switch (r) {
    case '\a': out.append("\\a"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    case '\v': out.append("\\v"); return;
  }
  if (r < ' ' || r == 0x7F) {
    out.append("\\x");
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    out.append("\\u");
    AppendHex(out, r, 4);
  } else {
    out.append("\\U");
    AppendHex(out, r, 8);
  }
}

}  // namespace

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r > 0x10FFFF) return false;
  constexpr uint32_t kPrintable = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_MASK(u_charType(static_cast<UChar32>(r))) & kPrintable) != 0;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    // The width tells a broken byte from a real U+FFFD in the input, which has width 3 and is
    // kept.
    if (d.rune == kRuneError && d.width == 1) {
      out.append("\\x");
      AppendHex(out, static_cast<unsigned char>(s[0]), 2);
    } else {
      AppendEscaped(out, d.rune, s.substr(0, d.width));
    }
    s.remove_prefix(d.width);
  }
  out.push_back('"');
  return out;
}

std::string QuoteBounded(std::string_view s) {
  if (s.size() <= kMaxQuotedBytes) return Quote(s);
  size_t keep = 0;
  while (keep < s.size()) {
    size_t width = DecodeRune(s.substr(keep)).width;
    // With keep at 63, a two-byte character would reach 65, so the cut stays at 63.
    if (keep + width > kMaxQuotedBytes) break;
    keep += width;
  }
  return Quote(s.substr(0, keep)) + "... (" + std::to_string(s.size()) + " bytes)";
}

}  // namespace corvane::strfmt
