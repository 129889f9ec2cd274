// Ticker: the wall clock and a once-a-second tick, so that views that count
// time (the connection capsule, the daemon pane) can be driven by hand in
// tests.
//
//   std::unique_ptr<Tick> tick = ticker->EverySecond([this] { Refresh(ticker_->Now()); });
//   tick.reset();  // no more ticks
//
// SystemTicker is the real one (the system clock and a QTimer on the main
// thread); FakeTicker (fake_ticker.h) is moved by tests. Main thread only.
#ifndef CORVANE_CONNECTION_TICKER_H_
#define CORVANE_CONNECTION_TICKER_H_

#include <chrono>
#include <functional>
#include <memory>

namespace corvane::connection {

// A running tick; destroying it stops it.
class Tick {
 public:
  virtual ~Tick() = default;
};

class Ticker {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  virtual ~Ticker() = default;
  virtual TimePoint Now() const = 0;
  // tick runs on the main thread once a second from now on, until the
  // returned handle is destroyed. Never runs inside this call.
  virtual std::unique_ptr<Tick> EverySecond(std::function<void()> tick) = 0;
};

class SystemTicker : public Ticker {
 public:
  TimePoint Now() const override;
  std::unique_ptr<Tick> EverySecond(std::function<void()> tick) override;
};

}  // namespace corvane::connection

#endif  // CORVANE_CONNECTION_TICKER_H_
