// RFC 3339 text for times, in UTC:
//
//   FormatRFC3339     2026-12-16T19:17:20Z
//   FormatRFC3339Nano 2026-12-16T19:17:20.12345Z   (trailing zeros dropped)
//
// ParseRFC3339 reads either form, with "Z" or a numeric offset such as
// +02:00, and returns the instant in UTC.
#ifndef CORVANE_CLOCK_RFC3339_H_
#define CORVANE_CLOCK_RFC3339_H_

#include <string>
#include <string_view>

#include "core/internal/clock/time.h"
#include "core/internal/errs/result.h"

namespace corvane::clock {

// Whole seconds; any fraction is cut off.
std::string FormatRFC3339(Time t);

// With the fraction of a second to nanoseconds, trailing zeros removed, and
// no fraction at all when it is zero.
std::string FormatRFC3339Nano(Time t);

// Accepts a fraction of any length after the seconds (digits past the ninth
// are ignored) and a comma in place of the point. The instant in UTC must
// lie in the years 0000 to 9999, so that its formatted text parses again.
// Errors name the input and the problem, e.g.
//   parsing time "2026-13-01T00:00:00Z": month out of range
//   parsing time "9999-12-31T23:59:59-01:00": year out of range
//   parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006"
errs::Result<Time> ParseRFC3339(std::string_view s);

}  // namespace corvane::clock

#endif  // CORVANE_CLOCK_RFC3339_H_
