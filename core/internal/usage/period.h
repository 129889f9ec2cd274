// Period: a span of local calendar days with the label a report shows.
//
//   auto p = usage::ParsePeriod("2025-03-01..2025-03-31", clock::Now());
//   // p->Label == "1 Mar – 31 Mar 2025"
//   for (const usage::Period& day : usage::Buckets(*p)) ...
//
// Days run from local midnight to local midnight (23 or 25 hours across a
// clock change); weeks begin on Monday.
#ifndef CORVANE_USAGE_PERIOD_H_
#define CORVANE_USAGE_PERIOD_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/errs/result.h"

namespace corvane::usage {

inline const errs::Error ErrInvalidPeriod = errs::New("invalid period");

inline constexpr int kMaxPeriodDays = 366;
inline constexpr int kMaxDayBucketDays = 35;

struct Period {
  clock::Time From;  // inclusive
  clock::Time To;    // exclusive
  std::string Label;

  friend bool operator==(const Period&, const Period&) = default;
};

// "week", "month" (or empty), "last-month", or "YYYY-MM-DD..YYYY-MM-DD"
// (both days included, at most 366 days), in the local zone of now. Every
// error wraps ErrInvalidPeriod.
errs::Result<Period> ParsePeriod(std::string_view text, clock::Time now);

// Day buckets, or week buckets when p spans more than 35 calendar days.
std::vector<Period> Buckets(const Period& p);

// One bucket per calendar day, labelled "5 Mar".
std::vector<Period> DayBuckets(const Period& p);

// One bucket per Monday-based week, cut at p's ends, labelled with its
// start's date.
std::vector<Period> WeekBuckets(const Period& p);

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_PERIOD_H_
