/*
 * Converts between instants and calendar dates and does arithmetic on dates. Shifts, differences
 * and weekdays go through a count of days since 1970-01-01, so clock changes cannot distort them.
 * The local time zone comes in only where an instant is taken or returned.
 */
#include "core/internal/usage/calendar.h"

#include <time.h>

#include <fmt/format.h>

namespace corvane::usage {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as months 10 and 11 of the previous year, so the leap day ends the
  // shifted year.
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years: -1 gives era -1 and
  // yoe 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date CivilFromDays(int64_t z) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

Date LocalDate(clock::Time t) {
  time_t secs = static_cast<time_t>(t.Unix());
  struct tm tm {};
  localtime_r(&secs, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

clock::Time Midnight(Date d) {
  struct tm tm {};
  tm.tm_year = d.Year - 1900;
  tm.tm_mon = d.Month - 1;
  tm.tm_mday = d.Day;
  // -1 has mktime work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  return clock::Time::FromUnix(mktime(&tm), 0);
}

Date AddDays(Date d, int64_t n) { return CivilFromDays(DaysFromCivil(d.Year, d.Month, d.Day) + n); }

int64_t DaysBetween(Date a, Date b) {
  return DaysFromCivil(b.Year, b.Month, b.Day) - DaysFromCivil(a.Year, a.Month, a.Day);
}

int Weekday(Date d) {
  // 1970-01-01 was a Thursday (3 counting from Monday).
  int64_t w = (DaysFromCivil(d.Year, d.Month, d.Day) + 3) % 7;
  // % keeps the sign for dates before 1970: 1969-12-28 is day -4, so w is -1 and becomes 6,
  // Sunday.
  return static_cast<int>(w < 0 ? w + 7 : w);
}

clock::Time AddCalendarDays(clock::Time t, int n) {
  time_t secs = static_cast<time_t>(t.Unix());
  struct tm tm {};
  localtime_r(&secs, &tm);
  // mktime carries an out-of-range day into the month and year: 31 January plus 1 becomes 1
  // February.
  tm.tm_mday += n;
  tm.tm_isdst = -1;
  return clock::Time::FromUnix(mktime(&tm), t.Nanosecond());
}

int DaysInMonth(int year, int month) {
  Date first{year, month, 1};
  Date next = month == 12 ? Date{year + 1, 1, 1} : Date{year, month + 1, 1};
  return static_cast<int>(DaysBetween(first, next));
}

std::string ShortDate(Date d) { return fmt::format("{} {}", d.Day, kMonths[d.Month - 1]); }

std::string LongDate(Date d) { return fmt::format("{} {} {:04}", d.Day, kMonths[d.Month - 1], d.Year); }

}  // namespace corvane::usage
