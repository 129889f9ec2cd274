/*
 * Trims, lower-cases and percent-encodes text by comparing single bytes with fixed ASCII ranges,
 * so the locale plays no part. PercentEncodePath runs PercentEncode on each part between slashes.
 */
#include "core/internal/strfmt/ascii.h"

namespace corvane::strfmt {

std::string_view Trim(std::string_view s, std::string_view chars) {
  size_t first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string PercentEncode(std::string_view s, bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: 0xFF then gives 15 and 15 as indexes into kHex, where a signed
  // char could give a negative one.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ' && space_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string PercentEncodePath(std::string_view path) {
  std::string out;
  // Each round takes the part before the next slash, which may be empty; what follows the last
  // slash is encoded after the loop.
  for (size_t slash; (slash = path.find('/')) != std::string_view::npos; path.remove_prefix(slash + 1)) {
    out += PercentEncode(path.substr(0, slash));
    out += '/';
  }
  return out + PercentEncode(path);
}

}  // namespace corvane::strfmt
