// FakePauseClock: a PauseClock for tests. Pauses fire only when the test
// says so; it sees every pause asked for, with its length.
//
//   FakePauseClock clock;
//   EventStream stream(&launcher, "v1", &clock);
//   QTRY_COMPARE(clock.PendingLengths(), (std::vector<ms>{100ms}));
//   clock.FireNext();
#ifndef CORVANE_ORVIKCLIENT_FAKE_PAUSE_CLOCK_H_
#define CORVANE_ORVIKCLIENT_FAKE_PAUSE_CLOCK_H_

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "app/OrvikClient/Sources/pause_clock.h"

namespace corvane::orvikclient {

class FakePauseClock : public PauseClock {
 public:
  std::unique_ptr<Pause> Start(std::chrono::milliseconds length, std::function<void()> fire) override;

  // The lengths of the pending pauses, oldest first.
  std::vector<std::chrono::milliseconds> PendingLengths() const;
  // Every length ever asked for, in order.
  const std::vector<std::chrono::milliseconds>& started() const { return started_; }
  // Fires the oldest pending pause of the given length (any length when
  // zero). False when there is none.
  bool Fire(std::chrono::milliseconds length = std::chrono::milliseconds(0));

 private:
  struct Entry {
    std::chrono::milliseconds length;
    std::function<void()> fire;
  };
  class FakePause;

  std::list<std::shared_ptr<Entry>> pending_;
  std::vector<std::chrono::milliseconds> started_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_FAKE_PAUSE_CLOCK_H_
