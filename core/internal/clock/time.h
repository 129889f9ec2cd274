// Time: an instant in UTC with nanosecond precision.
//
// The zero Time is 0001-01-01T00:00:00Z, which is also what a default-
// constructed Time holds and what the store writes for "no time" (as Unix
// milliseconds, -62135596800000). The range covers every year a calendar
// date can name in practice: seconds are kept in 64 bits, not nanoseconds.
//
//   clock::Time start = clock::Now();
//   ...
//   clock::Duration took = clock::Since(start);
#ifndef CORVANE_CLOCK_TIME_H_
#define CORVANE_CLOCK_TIME_H_

#include <chrono>
#include <compare>
#include <cstdint>
#include <ostream>

#include "core/internal/clock/duration.h"

namespace corvane::clock {

class Time {
 public:
  // The zero time.
  Time() = default;

  // From seconds and nanoseconds since 1970-01-01T00:00:00Z. nsec may lie
  // outside [0, 1e9): it is carried into the seconds.
  static Time FromUnix(int64_t sec, int64_t nsec);
  static Time FromUnixMilli(int64_t msec);
  static Time FromUnixNano(int64_t nsec);
  static Time FromTimePoint(std::chrono::system_clock::time_point tp);

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }

  int64_t Unix() const { return sec_; }
  // The nanoseconds within the second, 0 to 999999999.
  int32_t Nanosecond() const { return nsec_; }
  // Milliseconds since 1970, rounded towards the past.
  int64_t UnixMilli() const;
  // Nanoseconds since 1970. Only years 1678 to 2262 fit; times outside
  // give the nearest representable value.
  int64_t UnixNano() const;
  // The same instant on the system clock, limited to its range like UnixNano.
  std::chrono::system_clock::time_point ToTimePoint() const;

  // Arithmetic saturates at the ends of the range instead of wrapping.
  Time Add(Duration d) const;
  // t - u, limited to the range of Duration (about 292 years either way).
  Duration Sub(Time u) const;
  // Rounds down to a multiple of d counted from the zero time; d <= 0
  // returns t unchanged.
  Time Truncate(Duration d) const;

  friend auto operator<=>(const Time&, const Time&) = default;

 private:
  static constexpr int64_t kZeroUnix = -62135596800;

  Time(int64_t sec, int32_t nsec) : sec_(sec), nsec_(nsec) {}

  int64_t sec_ = kZeroUnix;
  int32_t nsec_ = 0;
};

// The current wall-clock time.
Time Now();

// Now().Sub(t).
Duration Since(Time t);

// Prints the RFC 3339 form with nanoseconds, for tests and diagnostics.
std::ostream& operator<<(std::ostream& os, Time t);

}  // namespace corvane::clock

#endif  // CORVANE_CLOCK_TIME_H_
