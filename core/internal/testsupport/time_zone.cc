/*
 * Swaps the TZ variable and calls tzset after each change, so the C library's local time follows
 * it.
 */
#include "core/internal/testsupport/time_zone.h"

#include <stdlib.h>
#include <time.h>

namespace corvane::testsupport {

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  // An unset TZ leaves old_ empty, which differs from a TZ set to "".
  if (const char* old = getenv("TZ")) old_ = old;
  setenv("TZ", zone, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (old_) {
    setenv("TZ", old_->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace corvane::testsupport
