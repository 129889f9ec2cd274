// Fold: collapses a run of identical warning lines into a count, so that
// outside input repeated thousands of times a second (refused connections,
// say) costs a line per interval instead of a line per repeat. Internal to
// this package; exposed for tests.
//
// A warning or error line whose body (the line without its time) equals the
// last one written within kFoldInterval of it is held back and counted. The
// count is written as that line with "repeated":<n> added, when the next
// identical line comes after the interval (that line counted in), before a
// different warning or error, and on Flush. Lines below warning pass through
// and leave the run alone. Not thread-safe: the logger's output lock guards it.
#ifndef CORVANE_LOG_FOLD_H_
#define CORVANE_LOG_FOLD_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/clock/time.h"
#include "core/internal/log/level.h"

namespace corvane::log::detail {

inline constexpr clock::Duration kFoldInterval = std::chrono::seconds(10);

class Fold {
 public:
  // Appends to out the lines to write now for a line of body (from "level"
  // on, with its closing brace and line feed) logged at now: none, the
  // line, or a count and then the line.
  void Add(Level level, clock::Time now, std::string_view body, std::string& out);

  // Appends the count of a run still held back, if any.
  void Flush(clock::Time now, std::string& out);

 private:
  std::string last_;   // the body of the last warning written
  clock::Time until_;  // the end of its interval
  uint64_t repeats_ = 0;
};

// {"time":"<now>", then body.
void AppendLine(std::string& out, clock::Time now, std::string_view body);

}  // namespace corvane::log::detail

#endif  // CORVANE_LOG_FOLD_H_
