// UsageFormat: the short texts of the usage window's numbers. They never
// follow the user's locale: always "$", "," between groups of three digits,
// "." before decimals and fixed unit letters. Halves round away from zero.
//
//   UsageFormat::Usd(12.344)        == "$12.34"
//   UsageFormat::Usd(1234.5)        == "$1,235"
//   UsageFormat::Hours(3660)        == "1h 1m"
//   UsageFormat::Tokens(12345678)   == "12.3M"
//
// Pure and stateless; values a function cannot show give "-".
#ifndef CORVANE_USAGE_USAGE_FORMAT_H_
#define CORVANE_USAGE_USAGE_FORMAT_H_

#include <cstdint>
#include <string>

namespace corvane::usage {

class UsageFormat {
 public:
  UsageFormat() = delete;

  // Cents below $100, whole dollars from $100 on; 0 or less reads as 0;
  // "-" for a value that is not finite or is 10^15 or more.
  static std::string Usd(double dollars);
  // Whole dollars, under the same rules for 0 and "-".
  static std::string WholeUSD(double dollars);
  // "<1m" from 1 to 59 seconds, "59m", "1h", "2h 5m".
  static std::string Hours(int64_t seconds);
  // "999", "1K" to "999K", then "1.0M".
  static std::string Tokens(int64_t count);
  // Whole percent of a ratio (1 is 100%); "-" when not finite.
  static std::string Percent(double ratio);
  // Decimal with "," between groups of three digits.
  static std::string Thousands(int64_t count);
};

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_USAGE_FORMAT_H_
