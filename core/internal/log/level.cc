/*
 * Maps a level to the upper-case text that log lines carry as their "level".
 */
#include "core/internal/log/level.h"

namespace corvane::log {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  // Reached only by a value outside the four, which a cast from int can make.
  return "INFO";
}

}  // namespace corvane::log
