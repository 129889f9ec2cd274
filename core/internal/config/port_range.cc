/*
 * Converts between a pair of ports and its "first-last" text. ParsePortRange cuts at the first
 * dash and passes each trimmed half to ParseInt, which gives nothing unless the whole half is one
 * number. Bounds are checked after that, so malformed text and numbers out of range give different
 * errors.
 */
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
  // The negative side reaches one further: a magnitude of 2^63 passes with a minus sign and fails
  // without.
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  // Negated while unsigned, where wrapping is defined, so 2^63 becomes INT64_MIN without signed
  // overflow.
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

}  // namespace

std::string PortRange::String() const { return std::to_string(First) + "-" + std::to_string(Last); }

errs::Result<PortRange> ParsePortRange(std::string_view text) {
  size_t dash = text.find('-');
  std::optional<int64_t> first, last;
  if (dash != std::string_view::npos) {
    first = ParseInt(strfmt::TrimUnicodeSpace(text.substr(0, dash)));
    last = ParseInt(strfmt::TrimUnicodeSpace(text.substr(dash + 1)));
  }
  if (!first || !last) return errs::Errorf("port range {}: want first-last", strfmt::Quote(text));
  if (*first < 1 || *first > *last || *last > 65535) {
    return errs::Errorf("port range {}: need 1 <= first <= last <= 65535", strfmt::Quote(text));
  }
  return PortRange{static_cast<int>(*first), static_cast<int>(*last)};
}

}  // namespace corvane::config
