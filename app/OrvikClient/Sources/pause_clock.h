// PauseClock: one-shot pauses on the monotonic clock, so that tests can
// drive the event stream's pauses and probe interval by hand.
//
//   std::unique_ptr<Pause> p = clock.Pause(std::chrono::milliseconds(100), [this] { Connect(); });
//   p.reset();  // cancelled: fire never runs
//
// QtPauseClock is the real one (QTimer, main thread); FakePauseClock
// (fake_pause_clock.h) is driven by tests.
#ifndef CORVANE_ORVIKCLIENT_PAUSE_CLOCK_H_
#define CORVANE_ORVIKCLIENT_PAUSE_CLOCK_H_

#include <chrono>
#include <functional>
#include <memory>

namespace corvane::orvikclient {

// A pending pause; destroying it cancels it.
class Pause {
 public:
  virtual ~Pause() = default;
};

class PauseClock {
 public:
  virtual ~PauseClock() = default;
  // fire runs once on the main thread after length, unless the returned
  // pause is destroyed first. Never runs inside this call.
  virtual std::unique_ptr<Pause> Start(std::chrono::milliseconds length, std::function<void()> fire) = 0;
};

class QtPauseClock : public PauseClock {
 public:
  std::unique_ptr<Pause> Start(std::chrono::milliseconds length, std::function<void()> fire) override;
};

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_PAUSE_CLOCK_H_
