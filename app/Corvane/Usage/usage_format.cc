#include "app/Corvane/Usage/usage_format.h"

#include <charconv>
#include <cmath>

namespace corvane::usage {

namespace {

// Keeps every whole-dollar amount well inside a 64-bit integer.
constexpr double kDollarLimit = 1e15;

bool Showable(double dollars) { return std::isfinite(dollars) && dollars < kDollarLimit; }

// Fixed-point digits that never follow the C library's locale (QApplication
// calls setlocale, and printf would then write "0,50" under German).
std::string Fixed(double value, int decimals) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "-";
  return std::string(buf, end);
}

}  // namespace

std::string UsageFormat::Thousands(int64_t count) {
  std::string digits = std::to_string(count);
  size_t first = digits[0] == '-' ? 1 : 0;
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    size_t left = digits.size() - i;
    if (i > first && left % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string UsageFormat::Usd(double dollars) {
  if (!Showable(dollars)) return "-";
  if (dollars <= 0) dollars = 0;
  double cents = std::round(dollars * 100) / 100;
  if (cents < 100) return "$" + Fixed(cents, 2);
  return "$" + Thousands(std::llround(dollars));
}

std::string UsageFormat::WholeUSD(double dollars) {
  if (!Showable(dollars)) return "-";
  if (dollars <= 0) dollars = 0;
  return "$" + Thousands(std::llround(dollars));
}

std::string UsageFormat::Hours(int64_t seconds) {
  if (seconds >= 1 && seconds <= 59) return "<1m";
  int64_t minutes = seconds / 60;
  if (seconds <= 3599) return std::to_string(minutes) + "m";
  int64_t h = minutes / 60;
  int64_t m = minutes % 60;
  if (m == 0) return std::to_string(h) + "h";
  return std::to_string(h) + "h " + std::to_string(m) + "m";
}

std::string UsageFormat::Tokens(int64_t count) {
  if (count < 1000) return std::to_string(count);
  if (count < 999500) return std::to_string(std::llround(static_cast<double>(count) / 1000)) + "K";
  return Fixed(static_cast<double>(count) / 1e6, 1) + "M";
}

std::string UsageFormat::Percent(double ratio) {
  if (!std::isfinite(ratio)) return "-";
  double whole = std::round(ratio * 100);
  if (!std::isfinite(whole)) return "-";  // overflowed by the factor 100
  // Beyond a 64-bit integer (never a real hit ratio) the digits of the
  // double itself.
  if (std::fabs(whole) >= 9.2e18) return Fixed(whole, 0) + "%";
  return std::to_string(std::llround(whole)) + "%";
}

}  // namespace corvane::usage
