// Log levels, ordered by importance. The numbers leave room between levels
// as other structured loggers do; only these four are named.
#ifndef CORVANE_LOG_LEVEL_H_
#define CORVANE_LOG_LEVEL_H_

#include <string_view>

namespace corvane::log {

enum class Level { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// "DEBUG", "INFO", "WARN" or "ERROR".
std::string_view LevelName(Level level);

}  // namespace corvane::log

#endif  // CORVANE_LOG_LEVEL_H_
