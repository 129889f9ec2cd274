/*
 * Converts gRPC header values between their text on the wire and the values the code uses.
 * Timeouts pass through a signed 64-bit count of nanoseconds, with limits that keep the arithmetic
 * in range. Text is escaped byte by byte and unescaped leniently, while timeouts and base64 that
 * do not parse give nullopt.
 */
#include "core/internal/h2rpc/metadata.h"

#include <chrono>
#include <cstdint>

#include "core/internal/strfmt/base64.h"

namespace corvane::h2rpc {

std::optional<clock::Duration> ParseTimeout(std::string_view value) {
  // Nine characters are eight digits and a unit, so n stays at or below 99999999 and cannot
  // overflow.
  if (value.size() < 2 || value.size() > 9) return std::nullopt;
  int64_t n = 0;
  for (char c : value.substr(0, value.size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  int64_t unit = 0;  // nanoseconds
  switch (value.back()) {
    case 'H': unit = 3600'000'000'000; break;
    case 'M': unit = 60'000'000'000; break;
    case 'S': unit = 1'000'000'000; break;
    case 'm': unit = 1'000'000; break;
    case 'u': unit = 1'000; break;
    case 'n': unit = 1; break;
    default: return std::nullopt;
  }
  // 99999999H is more than the clock holds: that long is forever here.
  if (n > INT64_MAX / unit) return clock::Duration::max();
  return clock::Duration(n * unit);
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative, pass for a control character
    // and give a negative index into kHex.
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b <= 0x7e && b != '%') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::string FormatTimeout(clock::Duration d) {
  constexpr int64_t kMax = 99'999'999;
  int64_t n = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // The header has no sign, so zero and negative durations become the shortest timeout, 1n.
  if (n < 1) n = 1;
  static constexpr struct {
    int64_t per;  // nanoseconds
    char unit;
  } kUnits[] = {{1, 'n'}, {1'000, 'u'}, {1'000'000, 'm'}, {1'000'000'000, 'S'}, {60'000'000'000, 'M'},
                {3600'000'000'000, 'H'}};
  // Goes from the finest unit to the coarsest and takes the first whose rounded-up count has at
  // most eight digits. 100000001 ns is too long in n, so it becomes 100000 u plus one for the
  // remainder: 100001u.
  for (const auto& u : kUnits) {
    int64_t count = n / u.per + (n % u.per != 0 ? 1 : 0);
    if (count <= kMax) return std::to_string(count) + u.unit;
  }
  return std::to_string(kMax) + 'H';
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int hi = 0, lo = 0;
    // The bound keeps both digit reads inside text. When either digit is bad just the '%' is
    // copied, and the next characters are looked at afresh: "%zz%41" gives "%zzA".
    if (text[i] == '%' && i + 2 < text.size() && (hi = HexValue(text[i + 1])) >= 0 &&
        (lo = HexValue(text[i + 2])) >= 0) {
      out.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> DecodeBinaryHeader(std::string_view value) {
  while (!value.empty() && value.back() == '=') value.remove_suffix(1);
  return strfmt::Base64Decode(value);
}

}  // namespace corvane::h2rpc
