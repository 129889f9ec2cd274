// Duration: a signed span of time in nanoseconds (about ±292 years), and its
// text form: "1h30m0s", "1.5s", "250ms", "0s". The text form, its parser and
// the parser's error texts are those of Go's time package, so durations in
// settings, flags and messages read as users of such tools expect.
#ifndef CORVANE_CLOCK_DURATION_H_
#define CORVANE_CLOCK_DURATION_H_

#include <chrono>
#include <string>
#include <string_view>

#include "core/internal/errs/result.h"

namespace corvane::clock {

using Duration = std::chrono::nanoseconds;

// The shortest text naming d exactly: hours, minutes and seconds with a
// fraction ("72h3m0.5s", "-2m3s"); below one second a single unit ("1.5µs",
// "500ms", "1ns"); zero is "0s".
std::string FormatDuration(Duration d);

// Reads a signed sequence of decimal numbers, each with an optional fraction
// and a unit: "300ms", "-1.5h", "2h45m". Units are ns, us (or µs, μs), ms, s,
// m and h. A lone "0" needs no unit. Errors read as in Go, for example
//   time: invalid duration "x"
//   time: missing unit in duration "1"
//   time: unknown unit "d" in duration "1d"
errs::Result<Duration> ParseDuration(std::string_view s);

}  // namespace corvane::clock

#endif  // CORVANE_CLOCK_DURATION_H_
