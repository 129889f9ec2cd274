// Working and waiting time of agent sessions, from their status events.
//
// An agent works from a "working" event to the next "waiting" or "idle".
// It waits for the user from "waiting" (or "idle" at a turn's end) to the
// next "working", "prompt" or plain "idle", at most MaxWait per wait. Both
// stop at the session's end, or at now while it is open.
#ifndef CORVANE_USAGE_WORKTIME_H_
#define CORVANE_USAGE_WORKTIME_H_

#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/clock/time.h"
#include "core/internal/store/rows.h"
#include "core/internal/usage/period.h"

namespace corvane::usage {

inline constexpr clock::Duration MaxWait = std::chrono::minutes(30);

struct Interval {
  clock::Time From;
  clock::Time To;

  // To - From, or 0 when To is not after From.
  clock::Duration Length() const;
  friend bool operator==(const Interval&, const Interval&) = default;
};

struct SessionTimeline {
  store::UsageSession Session;
  std::vector<store::UsageStatus> Events;  // in time order, then insertion order
};

std::vector<Interval> Working(const SessionTimeline& t, clock::Time now);
std::vector<Interval> Waiting(const SessionTimeline& t, clock::Time now);

// The lengths of the intervals within p added up; overlaps count twice.
clock::Duration Sum(const std::vector<Interval>& intervals, const Period& p);

// The length of the intervals' union within p.
clock::Duration Union(const std::vector<Interval>& intervals, const Period& p);

// How long the session was open within p.
clock::Duration Wall(const store::UsageSession& s, const Period& p, clock::Time now);

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_WORKTIME_H_
