// FakeTicker: a Ticker for tests. Time stands still until the test moves
// it; each move runs every running tick once.
//
//   FakeTicker ticker(start);
//   ConnectionCapsule capsule(&model, &ticker);
//   ticker.Advance(std::chrono::milliseconds(9900));   // capsule re-reads the phase
#ifndef CORVANE_CONNECTION_FAKE_TICKER_H_
#define CORVANE_CONNECTION_FAKE_TICKER_H_

#include <list>
#include <memory>

#include "app/Corvane/Connection/ticker.h"

namespace corvane::connection {

class FakeTicker : public Ticker {
 public:
  explicit FakeTicker(TimePoint now) : now_(now) {}

  TimePoint Now() const override { return now_; }
  std::unique_ptr<Tick> EverySecond(std::function<void()> tick) override;

  // Moves the clock by by (or to at) and runs every running tick once.
  void Advance(std::chrono::milliseconds by);
  void Set(TimePoint at);
  // How many ticks run now.
  int running() const { return static_cast<int>(ticks_.size()); }

 private:
  class FakeTick;

  TimePoint now_;
  std::list<std::shared_ptr<std::function<void()>>> ticks_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace corvane::connection

#endif  // CORVANE_CONNECTION_FAKE_TICKER_H_
