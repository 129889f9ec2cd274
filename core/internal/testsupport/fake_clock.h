// FakeClock: a clock and one-shot timers that move only when the test says.
//
//   testsupport::FakeClock clock;
//   options.now = clock.NowFunc();
//   options.after_func = clock.AfterFunc();
//   ...
//   clock.Advance(std::chrono::milliseconds(500));  // runs the timers due
//
// It fits code that takes its clock as a function returning clock::Time and
// its timer as a function (delay, callback) returning a stop function.
// Thread-safe; timers run on the thread that calls Advance, never under the
// clock's lock, so they may start or stop other timers.
#ifndef CORVANE_TESTSUPPORT_FAKE_CLOCK_H_
#define CORVANE_TESTSUPPORT_FAKE_CLOCK_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/clock/time.h"

namespace corvane::testsupport {

class FakeClock {
 public:
  using StopFunc = std::function<void()>;

  // Starts at 2027-01-15 08:00:00 UTC. With stopped_timers_fire, a stopped
  // timer still fires when due, as a real timer that had already begun to
  // run when it was stopped would.
  explicit FakeClock(bool stopped_timers_fire = false);

  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  clock::Time Now() const;

  // Starts a timer that runs f once Now() has moved d on; returns its stop
  // function, which does nothing once the timer has fired.
  StopFunc After(clock::Duration d, std::function<void()> f);

  // Moves time forward by d, running each timer that falls due on the way
  // in order of its time, with Now() at that time.
  void Advance(clock::Duration d);

  // Timers started and neither fired nor stopped.
  size_t Pending() const;

  // Now and After as functions bound to this clock, which must outlive them.
  std::function<clock::Time()> NowFunc();
  std::function<StopFunc(clock::Duration, std::function<void()>)> AfterFunc();

 private:
  struct Timer {
    clock::Time due;
    std::function<void()> f;
    bool stopped = false;
    bool done = false;
  };

  const bool stopped_timers_fire_;
  mutable std::mutex mu_;
  clock::Time now_;
  std::vector<std::shared_ptr<Timer>> timers_;
};

}  // namespace corvane::testsupport

#endif  // CORVANE_TESTSUPPORT_FAKE_CLOCK_H_
