/*
 * Turns a session's status events into working and waiting intervals and measures them within a
 * period. Working and Waiting each walk the events once, holding at most one open interval, and
 * rely on time order. Sum, Union and Wall then clip to the period and add up lengths.
 */
#include "core/internal/usage/worktime.h"

#include <algorithm>

namespace corvane::usage {
namespace {

clock::Time Limit(const SessionTimeline& t, clock::Time now) {
  const auto& ended = t.Session.EndedAt;
  return ended && *ended < now ? *ended : now;
}

// Gives a To before From when i and p do not meet; Length then counts it as 0.
Interval Clip(Interval i, const Period& p) { return {std::max(i.From, p.From), std::min(i.To, p.To)}; }

}  // namespace

clock::Duration Interval::Length() const { return To > From ? To.Sub(From) : clock::Duration(0); }

std::vector<Interval> Working(const SessionTimeline& t, clock::Time now) {
  clock::Time limit = Limit(t, now);
  std::vector<Interval> out;
  bool working = false;
  clock::Time start;
  for (const store::UsageStatus& e : t.Events) {
    if (e.Status == "working") {
      // A repeated working event keeps the first start: working at 10:00 and 10:05, then waiting
      // at 10:20, is one interval of 20 minutes.
      if (!working) {
        working = true;
        start = e.At;
      }
    } else if ((e.Status == "waiting" || e.Status == "idle") && working) {
      clock::Time end = std::min(e.At, limit);
      if (end > start) out.push_back({start, end});
      working = false;
    }
  }
  if (working && limit > start) out.push_back({start, limit});
  return out;
}

std::vector<Interval> Waiting(const SessionTimeline& t, clock::Time now) {
  clock::Time limit = Limit(t, now);
  std::vector<Interval> out;
  bool waiting = false;
  clock::Time start;
  auto close = [&](clock::Time at) {
    clock::Time end = std::min(at, limit);
    // A wait from 10:00 to 11:00 is recorded as 10:00 to 10:30.
    end = std::min(end, start.Add(MaxWait));
    if (end > start) out.push_back({start, end});
    waiting = false;
  };
  for (const store::UsageStatus& e : t.Events) {
    bool begins = e.Status == "waiting" || (e.Status == "idle" && e.TurnEnd);
    bool ends = e.Status == "working" || e.Status == "prompt" || (e.Status == "idle" && !e.TurnEnd);
    // A second begin during a wait is ignored, so it neither moves the start nor renews the
    // MaxWait cap.
    if (begins && !waiting) {
      waiting = true;
      start = e.At;
    } else if (ends && waiting) {
      close(e.At);
    }
  }
  if (waiting) close(limit);
  return out;
}

clock::Duration Sum(const std::vector<Interval>& intervals, const Period& p) {
  clock::Duration total(0);
  for (const Interval& i : intervals) total += Clip(i, p).Length();
  return total;
}

clock::Duration Union(const std::vector<Interval>& intervals, const Period& p) {
  std::vector<Interval> kept;
  for (const Interval& i : intervals) {
    Interval c = Clip(i, p);
    if (c.Length() > clock::Duration(0)) kept.push_back(c);
  }
  // With starts in order, a later interval can extend the current run or begin a new one, but not
  // reach back before it.
  std::sort(kept.begin(), kept.end(), [](const Interval& a, const Interval& b) { return a.From < b.From; });
  clock::Duration total(0);
  for (size_t i = 0; i < kept.size();) {
    Interval run = kept[i++];
    while (i < kept.size() && kept[i].From <= run.To) run.To = std::max(run.To, kept[i++].To);
    total += run.Length();
  }
  return total;
}

clock::Duration Wall(const store::UsageSession& s, const Period& p, clock::Time now) {
  return Clip({s.CreatedAt, s.EndedAt ? *s.EndedAt : now}, p).Length();
}

}  // namespace corvane::usage
