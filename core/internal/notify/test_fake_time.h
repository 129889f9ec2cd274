// Store options on a test's fake clock: time moves only when the test
// advances it.
#ifndef CORVANE_NOTIFY_TEST_FAKE_TIME_H_
#define CORVANE_NOTIFY_TEST_FAKE_TIME_H_

#include "core/internal/notify/store.h"
#include "core/internal/testsupport/fake_clock.h"

namespace corvane::notify {

// options with clock's time and timers.
inline Options OnFakeClock(testsupport::FakeClock& clock, Options options) {
  options.now = clock.NowFunc();
  options.after_func = clock.AfterFunc();
  return options;
}

}  // namespace corvane::notify

#endif  // CORVANE_NOTIFY_TEST_FAKE_TIME_H_
