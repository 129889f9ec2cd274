/*
 * Turns a period into its wire text: a fixed word, or two dates.
 */
#include "app/Corvane/Usage/usage_period.h"

#include <cstdio>

namespace corvane::usage {

namespace {

// Pads with zeros, so 1 March 2025 gives "2025-03-01"; a null date gives "0000-00-00".
std::string Day(QDate date) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", date.year(), date.month(), date.day());
  return buf;
}

}  // namespace

std::string UsagePeriod::Wire() const {
  switch (kind) {
    case Kind::kThisWeek:
      return "week";
    case Kind::kThisMonth:
      return "month";
    case Kind::kLastMonth:
      return "last-month";
    case Kind::kCustom:
      break;
  }
  return Day(from) + ".." + Day(to);
}

}  // namespace corvane::usage
