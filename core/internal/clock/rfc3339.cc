/*
 * Turns a Time into RFC 3339 text and back by whole-number calendar arithmetic. Formatting floors
 * the Unix seconds to a day, converts that day to a date and appends the clock time; parsing eats
 * the input from the left, field by field, then converts the date back to days and subtracts the
 * offset. A Parser serves one input: rest_ shrinks as fields are read, and elem_ follows along to
 * name the field in a syntax error.
 */
#include "core/internal/clock/rfc3339.h"

#include <fmt/format.h>

#include <cstdint>

#include "core/internal/clock/quote.h"

namespace corvane::clock {

namespace {

constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr int64_t kMinUnix = -62167219200;
constexpr int64_t kMaxUnix = 253402300799;

struct Civil {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back. These are
// the well-known era-based conversions, exact for any 64-bit day count
// that a Time can produce.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years start in March here, so January and February belong to the year before and the leap day
  // comes last.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year: 1 March gives 0, and 1 April gives (153 * 1 + 2) / 5 = 31.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The last term keeps the final day of an era in its year: for doe 146096 the sum is 145999,
  // hence year 399, where 146000 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

std::string FormatSeconds(Time t) {
  int64_t sec = t.Unix();
  // Rounds down for times before 1970: second -1 gives day -1 and of_day 86399, not day 0 and a
  // negative time.
  int64_t days = sec / 86400 - (sec % 86400 < 0);
  int64_t of_day = sec - days * 86400;
  Civil c = CivilFromDays(days);
  // The sign would count towards the width of four, so it is written apart: -5 becomes -0005.
  std::string year = c.year < 0 ? fmt::format("-{:04d}", -c.year) : fmt::format("{:04d}", c.year);
  return fmt::format("{}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", year, c.month, c.day, of_day / 3600,
                     of_day / 60 % 60, of_day % 60);
}

// Reads the layout's fields one by one from the input.
class Parser {
 public:
  explicit Parser(std::string_view value) : value_(value), rest_(value) {}

  errs::Result<Time> Parse() {
    int64_t year;
    int month, day, hour, minute, second;
    if (!Year(year) || !Literal('-', "-") || !Number(month, true, "01")) return Syntax();
    if (month < 1 || month > 12) return Range("month");
    if (!Literal('-', "-") || !Number(day, true, "02")) return Syntax();
    // Rejects only what no month has; day 0 and 30 February wait until the text is read to its
    // end, so a syntax error further on is reported first.
    if (day > 31) return Range("day");
    if (!Literal('T', "T") || !Number(hour, false, "15")) return Syntax();
    if (hour > 23) return Range("hour");
    if (!Literal(':', ":") || !Number(minute, true, "04")) return Syntax();
    if (minute > 59) return Range("minute");
    if (!Literal(':', ":") || !Number(second, true, "05")) return Syntax();
    if (second > 59) return Range("second");
    int32_t nanos = Fraction();

    elem_ = "Z07:00";
    int64_t offset = 0;
    if (!rest_.empty() && rest_[0] == 'Z') {
      rest_.remove_prefix(1);
    } else {
      // Six characters hold a whole offset such as +02:00, so rest_[3] and both pairs of digits
      // are within bounds.
      if (rest_.size() < 6 || (rest_[0] != '+' && rest_[0] != '-') || rest_[3] != ':') return Syntax();
      int oh, om;
      std::string_view sign_and_rest = rest_;
      rest_.remove_prefix(1);
      if (!Digits(oh, 2)) return Syntax(sign_and_rest);
      rest_.remove_prefix(1);
      if (!Digits(om, 2)) return Syntax(sign_and_rest);
      // 24 and 60 themselves pass, so the widest offset is 24:60, or 90000 seconds.
      if (oh > 24) return Range("time zone offset hour");
      if (om > 60) return Range("time zone offset minute");
      offset = (oh * 3600 + om * 60) * (sign_and_rest[0] == '-' ? -1 : 1);
    }
    if (!rest_.empty()) {
      return errs::New("parsing time " + detail::QuoteASCII(value_) + ": extra text: " +
                       detail::QuoteASCII(rest_));
    }
    if (day < 1 || day > DaysIn(month, year)) return Range("day");

    // The text gives local time, so the offset comes off: 21:17:20+02:00 is 19:17:20 in UTC.
    int64_t sec = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    // An offset can carry the instant out of years 0000 to 9999, which the
    // formatter would write in a form this parser refuses.
    if (sec < kMinUnix || sec > kMaxUnix) return Range("year");
    return Time::FromUnix(sec, nanos);
  }

 private:
  bool Year(int64_t& year) {
    elem_ = "2006";
    int y;
    if (!Digits(y, 4)) return false;
    year = y;
    return true;
  }

  bool Literal(char c, std::string_view elem) {
    elem_ = elem;
    if (rest_.empty() || rest_[0] != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // Two digits, or one when not fixed and the next is no digit.
  bool Number(int& out, bool fixed, std::string_view elem) {
    elem_ = elem;
    if (Digits(out, 2)) return true;
    if (fixed || !IsDigit(0)) return false;
    out = rest_[0] - '0';
    rest_.remove_prefix(1);
    return true;
  }

  // All or nothing: rest_ moves only when n digits were read, which lets Number retry with one
  // digit and Syntax quote the field from its start.
  bool Digits(int& out, size_t n) {
    if (rest_.size() < n) return false;
    int v = 0;
    for (size_t i = 0; i < n; i++) {
      if (!IsDigit(i)) return false;
      v = v * 10 + (rest_[i] - '0');
    }
    rest_.remove_prefix(n);
    out = v;
    return true;
  }

  // An optional ".ddd" (or ",ddd"); digits past nanoseconds are dropped.
  int32_t Fraction() {
    if (rest_.size() < 2 || (rest_[0] != '.' && rest_[0] != ',') || !IsDigit(1)) return 0;
    rest_.remove_prefix(1);
    int32_t nanos = 0;
    // Worth of the next digit in nanoseconds; after the ninth it is 0, so .1234567891 gives
    // 123456789.
    int scale = 100'000'000;
    while (IsDigit(0)) {
      nanos += (rest_[0] - '0') * scale;
      scale /= 10;
      rest_.remove_prefix(1);
    }
    return nanos;
  }

  bool IsDigit(size_t i) const { return i < rest_.size() && rest_[i] >= '0' && rest_[i] <= '9'; }

  errs::Error Syntax() { return Syntax(rest_); }
  errs::Error Syntax(std::string_view at) {
    return errs::New("parsing time " + detail::QuoteASCII(value_) + " as " + detail::QuoteASCII(kLayout) +
                     ": cannot parse " + detail::QuoteASCII(at) + " as " + detail::QuoteASCII(elem_));
  }
  errs::Error Range(std::string_view what) {
    return errs::New("parsing time " + detail::QuoteASCII(value_) + ": " + std::string(what) + " out of range");
  }

  std::string_view value_;
  std::string_view rest_;
  std::string_view elem_;
};

}  // namespace

std::string FormatRFC3339(Time t) { return FormatSeconds(t) + "Z"; }

std::string FormatRFC3339Nano(Time t) {
  std::string out = FormatSeconds(t);
  if (int32_t ns = t.Nanosecond(); ns != 0) {
    std::string frac = fmt::format("{:09d}", ns);
    // ns is not 0, so a digit is left to stop at: 120000000 becomes 12.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

errs::Result<Time> ParseRFC3339(std::string_view s) { return Parser(s).Parse(); }

}  // namespace corvane::clock
