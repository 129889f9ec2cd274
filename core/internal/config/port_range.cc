#include "core/internal/config/port_range.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>

#include "core/internal/strfmt/quote.h"
#include "core/internal/strfmt/utf8.h"

namespace corvane::config {

namespace {

// Unicode white space, as text from an editor may hold.
bool IsSpace(char32_t r) {
  if (r == ' ' || (r >= '\t' && r <= '\r')) return true;
  constexpr char32_t kOther[] = {0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return (r >= 0x2000 && r <= 0x200A) ||
         std::find(std::begin(kOther), std::end(kOther), r) != std::end(kOther);
}

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0, end = 0;
  bool seen = false;
  for (size_t i = 0; i < s.size();) {
    auto [r, width] = strfmt::DecodeRune(s.substr(i));
    if (!IsSpace(r)) {
      if (!seen) begin = i;
      seen = true;
      end = i + width;
    }
    i += width;
  }
  return s.substr(begin, end - begin);
}

// A decimal integer with an optional sign that fits in 64 bits.
std::optional<int64_t> ParseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = uint64_t{INT64_MAX};
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

}  // namespace

std::string PortRange::String() const { return std::to_string(First) + "-" + std::to_string(Last); }

errs::Result<PortRange> ParsePortRange(std::string_view text) {
  size_t dash = text.find('-');
  std::optional<int64_t> first, last;
  if (dash != std::string_view::npos) {
    first = ParseInt(TrimSpace(text.substr(0, dash)));
    last = ParseInt(TrimSpace(text.substr(dash + 1)));
  }
  if (!first || !last) return errs::Errorf("port range {}: want first-last", strfmt::Quote(text));
  if (*first < 1 || *first > *last || *last > 65535) {
    return errs::Errorf("port range {}: need 1 <= first <= last <= 65535", strfmt::Quote(text));
  }
  return PortRange{static_cast<int>(*first), static_cast<int>(*last)};
}

}  // namespace corvane::config
