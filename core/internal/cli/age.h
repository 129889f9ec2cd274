// The compact age of something in lists: "42s", "5m", "3h", "12d".
#ifndef CORVANE_CLI_AGE_H_
#define CORVANE_CLI_AGE_H_

#include <string>

#include "core/internal/clock/duration.h"

namespace corvane::cli {

// d in its largest whole unit below the next one, truncated: seconds under
// a minute (a negative d gives "0s"), minutes under an hour, hours under a
// day, days beyond.
std::string Age(clock::Duration d);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_AGE_H_
