// Calendar dates in the process's local time zone (TZ), through
// localtime_r and mktime.
#ifndef CORVANE_USAGE_CALENDAR_H_
#define CORVANE_USAGE_CALENDAR_H_

#include <cstdint>
#include <string>

#include "core/internal/clock/time.h"

namespace corvane::usage {

struct Date {
  int Year = 1970;
  int Month = 1;  // 1 to 12
  int Day = 1;    // 1 to 31

  friend auto operator<=>(const Date&, const Date&) = default;
};

// The local calendar date of t.
Date LocalDate(clock::Time t);

// Local midnight at the start of d (the first instant of the day when a
// clock change skips midnight).
clock::Time Midnight(Date d);

// d moved by n days; months and years carry over.
Date AddDays(Date d, int64_t n);

// Whole days from a to b, as if both were midnights in UTC.
int64_t DaysBetween(Date a, Date b);

// 0 for Monday up to 6 for Sunday.
int Weekday(Date d);

// The same local time of day n calendar days later (earlier for n < 0).
clock::Time AddCalendarDays(clock::Time t, int n);

// 28 to 31.
int DaysInMonth(int year, int month);

// "5 Mar" and "5 Mar 2025".
std::string ShortDate(Date d);
std::string LongDate(Date d);

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_CALENDAR_H_
