/*
 * Keeps time still until Advance moves it, running due timers on the caller's thread, earliest
 * first. The mutex guards the time and the timers but is released around each callback, which may
 * therefore call back into the clock.
 */
#include "core/internal/testsupport/fake_clock.h"

namespace corvane::testsupport {

FakeClock::FakeClock(bool stopped_timers_fire)
    : stopped_timers_fire_(stopped_timers_fire), now_(clock::Time::FromUnix(1800000000, 0)) {}

clock::Time FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

FakeClock::StopFunc FakeClock::After(clock::Duration d, std::function<void()> f) {
  std::lock_guard lock(mu_);
  auto t = std::make_shared<Timer>(Timer{now_.Add(d), std::move(f)});
  timers_.push_back(t);
  return [this, t] {
    std::lock_guard lock(mu_);
    t->stopped = true;
    if (!stopped_timers_fire_) t->done = true;
  };
}

void FakeClock::Advance(clock::Duration d) {
  std::unique_lock lock(mu_);
  clock::Time target = now_.Add(d);
  for (;;) {
    std::shared_ptr<Timer> next;
    for (const auto& t : timers_) {
      if (t->done || t->due > target) continue;
      // Strictly earlier, so timers due together fire in the order they were added.
      if (!next || t->due < next->due) next = t;
    }
    if (!next) break;
    // Marked before unlocking, so a nested Advance cannot run it twice. The search then starts
    // over, to find timers the callback added.
    next->done = true;
    now_ = next->due;
    lock.unlock();
    next->f();
    lock.lock();
  }
  now_ = target;
  std::erase_if(timers_, [](const auto& t) { return t->done; });
}

size_t FakeClock::Pending() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& t : timers_) n += !t->done && !t->stopped;
  return n;
}

std::function<clock::Time()> FakeClock::NowFunc() {
  return [this] { return Now(); };
}

std::function<FakeClock::StopFunc(clock::Duration, std::function<void()>)> FakeClock::AfterFunc() {
  return [this](clock::Duration d, std::function<void()> f) { return After(d, std::move(f)); };
}

}  // namespace corvane::testsupport
