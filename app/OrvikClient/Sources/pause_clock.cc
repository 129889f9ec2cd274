/*
 * Implements pauses with a single-shot QTimer held inside the returned object, so destroying that
 * object also stops the timer.
 */
#include "app/OrvikClient/Sources/pause_clock.h"

#include <QTimer>

namespace corvane::orvikclient {

namespace {

class QtPause : public Pause {
 public:
  QtPause(std::chrono::milliseconds length, std::function<void()> fire) {
    timer_.setSingleShot(true);
    // Qt's default coarse timer may be off by about 5 percent.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [fire = std::move(fire)] { fire(); });
    timer_.start(length);
  }

 private:
  QTimer timer_;
};

}  // namespace

std::unique_ptr<Pause> QtPauseClock::Start(std::chrono::milliseconds length, std::function<void()> fire) {
  return std::make_unique<QtPause>(length, std::move(fire));
}

}  // namespace corvane::orvikclient
