/*
 * Formats a duration by testing ever larger limits, so each return sees only what the earlier ones
 * let through.
 */
#include "core/internal/cli/age.h"

#include <chrono>

namespace corvane::cli {

std::string Age(clock::Duration d) {
  using namespace std::chrono;
  if (d < 60s) return std::to_string(d < 0s ? 0 : duration_cast<seconds>(d).count()) + "s";
  if (d < 1h) return std::to_string(duration_cast<minutes>(d).count()) + "m";
  if (d < 24h) return std::to_string(duration_cast<hours>(d).count()) + "h";
  // 47 hours gives 47 / 24 = 1, so "1d".
  return std::to_string(duration_cast<hours>(d).count() / 24) + "d";
}

}  // namespace corvane::cli
