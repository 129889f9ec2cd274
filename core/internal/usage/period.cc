/*
 * Turns a period's text into a span from one local midnight up to, but not including, another, and
 * cuts such spans into report buckets. All steps go through calendar dates instead of fixed hours,
 * so a clock change does not shift a boundary. Buckets follow each other without gaps and stay
 * within the span.
 */
#include "core/internal/usage/period.h"

#include <algorithm>

#include "core/internal/strfmt/quote.h"
#include "core/internal/usage/calendar.h"

namespace corvane::usage {
namespace {

constexpr std::string_view kDash = " \u2013 ";

// A date of the form YYYY-MM-DD, or the reason it is not one.
errs::Result<Date> ParseDate(std::string_view s) {
  // The length is tested first, so the fixed positions exist, and the digit check lets num below
  // convert without checks of its own.
  bool shape = s.size() == 10 && s[4] == '-' && s[7] == '-';
  for (size_t i = 0; shape && i < s.size(); ++i) {
    if (i != 4 && i != 7 && (s[i] < '0' || s[i] > '9')) shape = false;
  }
  if (!shape) return errs::New("want YYYY-MM-DD");
  auto num = [&](size_t pos, size_t len) {
    int n = 0;
    for (size_t i = pos; i < pos + len; ++i) n = n * 10 + (s[i] - '0');
    return n;
  };
  Date d{num(0, 4), num(5, 2), num(8, 2)};
  if (d.Month < 1 || d.Month > 12) return errs::New("month out of range");
  // Needs the month already checked. 2025-02-29 fails here, 2024-02-29 passes.
  if (d.Day < 1 || d.Day > DaysInMonth(d.Year, d.Month)) return errs::New("day out of range");
  return d;
}

clock::Time MondayOnOrBefore(clock::Time t) {
  Date d = LocalDate(t);
  // Weekday counts from Monday as 0, so a Wednesday goes back 2 days.
  return Midnight(AddDays(d, -Weekday(d)));
}

Date FirstOfMonth(Date d, int shift) {
  // Counting months from year 0 carries the year over: January 2025 with shift -1 is 24299, which
  // gives year 2024 and remainder 11, so December.
  int m = d.Year * 12 + (d.Month - 1) + shift;
  return {m / 12, m % 12 + 1, 1};
}

}  // namespace

errs::Result<Period> ParsePeriod(std::string_view text, clock::Time now) {
  Date today = LocalDate(now);
  if (text == "week") {
    Date monday = AddDays(today, -Weekday(today));
    return Period{Midnight(monday), Midnight(AddDays(monday, 7)), "This week"};
  }
  if (text == "month" || text.empty()) {
    return Period{Midnight(FirstOfMonth(today, 0)), Midnight(FirstOfMonth(today, 1)), "This month"};
  }
  if (text == "last-month") {
    return Period{Midnight(FirstOfMonth(today, -1)), Midnight(FirstOfMonth(today, 0)), "Last month"};
  }
  size_t dots = text.find("..");
  if (dots == std::string_view::npos) {
    return errs::Errorf("{} {}: want week, month, last-month or YYYY-MM-DD..YYYY-MM-DD", ErrInvalidPeriod,
                        strfmt::Quote(text));
  }
  std::string_view start_text = text.substr(0, dots), end_text = text.substr(dots + 2);
  auto start = ParseDate(start_text);
  if (!start.ok()) return errs::Errorf("{}: start {}: {}", ErrInvalidPeriod, strfmt::Quote(start_text), start.error());
  auto end = ParseDate(end_text);
  if (!end.ok()) return errs::Errorf("{}: end {}: {}", ErrInvalidPeriod, strfmt::Quote(end_text), end.error());
  if (*end < *start) return errs::Errorf("{} {}: end is before start", ErrInvalidPeriod, strfmt::Quote(text));
  // The typed end day is included but Period.To is exclusive, hence one day more.
  // 2024-01-01..2024-12-31 then counts 366 days and is just allowed; equal dates give one day.
  Date after = AddDays(*end, 1);
  if (DaysBetween(*start, after) > kMaxPeriodDays) {
    return errs::Errorf("{} {}: longer than {} days", ErrInvalidPeriod, strfmt::Quote(text), kMaxPeriodDays);
  }
  // The start shows its year only when it differs from the end's.
  std::string label = start->Year == end->Year ? ShortDate(*start) : LongDate(*start);
  label.append(kDash);
  label += LongDate(*end);
  return Period{Midnight(*start), Midnight(after), std::move(label)};
}

std::vector<Period> DayBuckets(const Period& p) {
  std::vector<Period> out;
  for (clock::Time start = p.From; start < p.To;) {
    clock::Time end = std::min(AddCalendarDays(start, 1), p.To);
    if (end <= start) break;  // a clock that cannot move on
    out.push_back({start, end, ShortDate(LocalDate(start))});
    start = end;
  }
  return out;
}

std::vector<Period> WeekBuckets(const Period& p) {
  std::vector<Period> out;
  // Steps from Monday to Monday and clamps only the bucket's edges. From Wednesday 5 March 2025,
  // the first bucket runs 5 to 10 March; stepping from the clamped start would make every later
  // week begin on a Wednesday.
  for (clock::Time monday = MondayOnOrBefore(p.From); monday < p.To;) {
    clock::Time start = std::max(monday, p.From);
    clock::Time next = AddCalendarDays(monday, 7);
    // Ends the loop if the calendar step makes no progress, which would otherwise add buckets
    // forever.
    if (next <= monday) break;
    out.push_back({start, std::min(next, p.To), ShortDate(LocalDate(start))});
    monday = next;
  }
  return out;
}

std::vector<Period> Buckets(const Period& p) {
  // To is exclusive, so the difference is the number of days covered: 35 still gives day buckets,
  // 36 gives weeks.
  if (DaysBetween(LocalDate(p.From), LocalDate(p.To)) > kMaxDayBucketDays) return WeekBuckets(p);
  return DayBuckets(p);
}

}  // namespace corvane::usage
