/*
 * Builds the quoted text byte by byte, so a multi-byte UTF-8 character comes out as one \xHH group
 * per byte.
 */
#include "core/internal/clock/quote.h"

namespace corvane::clock::detail {

std::string QuoteASCII(std::string_view s) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char ch : s) {
    // Where char is signed, byte 0xc3 would be negative and index kHex out of bounds.
    auto c = static_cast<unsigned char>(ch);
    if (c < ' ' || c >= 0x80) {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

}  // namespace corvane::clock::detail
