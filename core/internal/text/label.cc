#include "core/internal/text/label.h"

#include <unicode/uchar.h>

#include "core/internal/strfmt/utf8.h"

namespace corvane::text {

bool Hidden(char32_t c) {
  if (c == 0x200C || c == 0x200D) return false;
  // Only some tag code points are assigned (and so Cf); the whole block is
  // invisible in practice, so it is refused as a block.
  if (c >= 0xE0000 && c <= 0xE007F) return true;
  if (c > 0x10FFFF) return false;
  return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

bool Control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool Label(std::string_view text) {
  while (!text.empty()) {
    strfmt::DecodedRune d = strfmt::DecodeRune(text);
    if (Control(d.rune) || Hidden(d.rune)) return false;
    text.remove_prefix(d.width);
  }
  return true;
}

}  // namespace corvane::text
