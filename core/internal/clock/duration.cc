/*
 * Converts nanosecond counts to text and back, using an unsigned magnitude with the sign kept
 * apart so that the smallest int64 value survives both ways. Formatting fills a buffer from its
 * end towards its start: each helper takes the current start index and returns the new one, so a
 * unit is written before its number. Parsing runs forwards, with helpers stripping digits off the
 * view while each number is scaled by its unit and added to a total held at or below 2^63.
 */
#include "core/internal/clock/duration.h"

#include <cstdint>

#include "core/internal/clock/quote.h"

namespace corvane::clock {

namespace {

constexpr uint64_t kNanosecond = 1;
constexpr uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;
constexpr uint64_t kTwo63 = uint64_t{1} << 63;

// Writes v's lowest prec decimal digits as a fraction into buf ending at w,
// dropping trailing zeros (and the point when all are zero). Returns the
// new start and v without those digits.
size_t FormatFraction(char* buf, size_t w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; i++) {
    uint64_t digit = v % 10;
    // Stays false through the trailing zeros and true from the first nonzero digit on, so inner
    // zeros are kept. With v = 1500 and prec 3 the digits are 0, 0, 5, which writes ".5" and
    // leaves v = 1.
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t FormatInt(char* buf, size_t w, uint64_t v) {
  // The loop below would write nothing for zero, yet "0s" in "10m0s" needs its digit.
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

// Consumes leading digits. False on overflow past 2^63.
bool LeadingInt(std::string_view& s, uint64_t& x) {
  x = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
    // Testing before the multiplication keeps x * 10 + 9 within 64 bits. The limit is 2^63 itself,
    // not one less, because that is the magnitude of the smallest negative duration.
    if (x > kTwo63 / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kTwo63) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes leading digits of a fraction; digits past what fits in 63 bits
// only lose precision.
void LeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
    // Further digits are still consumed, so that the unit comes next in s.
    if (overflow) continue;
    if (x > (kTwo63 - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kTwo63) {
      overflow = true;
      continue;
    }
    x = y;
    // Grows only with digits kept in x, so x / scale remains the fraction's value.
    scale *= 10;
  }
  s.remove_prefix(i);
}

uint64_t UnitValue(std::string_view u) {
  if (u == "ns") return kNanosecond;
  if (u == "us" || u == "\u00b5s" || u == "\u03bcs") return kMicrosecond;
  if (u == "ms") return kMillisecond;
  if (u == "s") return kSecond;
  if (u == "m") return kMinute;
  if (u == "h") return kHour;
  return 0;
}

errs::Error Invalid(std::string_view orig) {
  return errs::New("time: invalid duration " + detail::QuoteASCII(orig));
}

}  // namespace

std::string FormatDuration(Duration d) {
  // The longest result, "-2562047h47m16.854775808s", takes 25 bytes.
  char buf[32];
  size_t w = sizeof buf;
  int64_t n = d.count();
  bool neg = n < 0;
  // Two's complement negation keeps the smallest value exact.
  uint64_t u = neg ? ~static_cast<uint64_t>(n) + 1 : static_cast<uint64_t>(n);

  if (u < kSecond) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < kMicrosecond) {
      buf[--w] = 'n';
    } else if (u < kMillisecond) {
      prec = 3;
      // The two UTF-8 bytes go in last byte first, since the buffer fills backwards.
      buf[--w] = '\xb5';  // U+00B5, micro sign
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FormatFraction(buf, w, u, prec);
    w = FormatInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FormatFraction(buf, w, u, 9);
    // The nine fraction digits are gone, so u now counts whole seconds. For 5400 this writes 0,
    // then 90 minutes split into 30 and 1 hour: "1h30m0s".
    w = FormatInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

errs::Result<Duration> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return Invalid(orig);

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return Invalid(orig);

    size_t before = s.size();
    uint64_t v;
    if (!LeadingInt(s, v)) return Invalid(orig);
    // Compares lengths rather than v, so that a written "0" counts as digits.
    bool pre = before != s.size();

    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      LeadingFraction(s, f, scale);
      post = at != s.size();
    }
    if (!pre && !post) return Invalid(orig);  // ".s"

    // The unit runs up to the next digit or point, so "1e3s" yields the unit "e" and "1 s" yields
    // " s".
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) i++;
    if (i == 0) return errs::New("time: missing unit in duration " + detail::QuoteASCII(orig));
    std::string_view unit_text = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = UnitValue(unit_text);
    if (unit == 0) {
      return errs::New("time: unknown unit " + detail::QuoteASCII(unit_text) + " in duration " +
                       detail::QuoteASCII(orig));
    }

    if (v > kTwo63 / unit) return Invalid(orig);
    v *= unit;
    if (f > 0) {
      // A double is exact enough here: a fraction of the largest unit is at
      // most 3.6e12 ns.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      // Before the addition v was at most 2^63 and the fraction adds no more than one unit, so the
      // sum cannot wrap before this test.
      if (v > kTwo63) return Invalid(orig);
    }
    // total never exceeds 2^63, so the subtraction cannot go below zero.
    if (v > kTwo63 - total) return Invalid(orig);
    total += v;
  }
  // A total of exactly 2^63 is valid here and becomes the smallest int64; the positive path below
  // has to refuse it.
  if (neg) return Duration(static_cast<int64_t>(~total + 1));
  if (total > kTwo63 - 1) return Invalid(orig);
  return Duration(static_cast<int64_t>(total));
}

}  // namespace corvane::clock
