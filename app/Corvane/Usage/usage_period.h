// UsagePeriod: the period a usage report covers, as the user picked it:
// this week, this month, last month, or a custom range of days (both days
// included). Its wire form is what GetUsage takes as the period.
//
//   UsagePeriod::Custom(QDate(2025, 3, 1), QDate(2025, 3, 15)).Wire() == "2025-03-01..2025-03-15"
//   UsagePeriod::LastMonth().Wire()                                   == "last-month"
#ifndef CORVANE_USAGE_USAGE_PERIOD_H_
#define CORVANE_USAGE_USAGE_PERIOD_H_

#include <QDate>
#include <string>

namespace corvane::usage {

struct UsagePeriod {
  enum class Kind { kThisWeek, kThisMonth, kLastMonth, kCustom };

  Kind kind = Kind::kThisMonth;
  // The first and last day; custom periods only.
  QDate from;
  QDate to;

  static UsagePeriod ThisWeek() { return {Kind::kThisWeek, {}, {}}; }
  static UsagePeriod ThisMonth() { return {Kind::kThisMonth, {}, {}}; }
  static UsagePeriod LastMonth() { return {Kind::kLastMonth, {}, {}}; }
  static UsagePeriod Custom(QDate from, QDate to) { return {Kind::kCustom, from, to}; }

  bool custom() const { return kind == Kind::kCustom; }
  // "week", "month", "last-month" or "YYYY-MM-DD..YYYY-MM-DD".
  std::string Wire() const;

  // The dates count only for custom periods.
  friend bool operator==(const UsagePeriod& a, const UsagePeriod& b) {
    if (a.kind != b.kind) return false;
    return !a.custom() || (a.from == b.from && a.to == b.to);
  }
};

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_USAGE_PERIOD_H_
