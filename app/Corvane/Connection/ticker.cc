/*
 * Backs Ticker with the system clock and QTimer. Each handle from EverySecond owns its timer, so
 * destroying the handle ends the calls; the first comes about a second after the start.
 */
#include "app/Corvane/Connection/ticker.h"

#include <QTimer>

namespace corvane::connection {

namespace {

class TimerTick : public Tick {
 public:
  explicit TimerTick(std::function<void()> tick) {
    timer_.setInterval(1000);
    QObject::connect(&timer_, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
    timer_.start();
  }

 private:
  QTimer timer_;
};

}  // namespace

Ticker::TimePoint SystemTicker::Now() const { return std::chrono::system_clock::now(); }

std::unique_ptr<Tick> SystemTicker::EverySecond(std::function<void()> tick) {
  return std::make_unique<TimerTick>(std::move(tick));
}

}  // namespace corvane::connection
