// A clock and timer for tests that moves only when told to.
#ifndef CORVANE_NOTIFY_FAKE_TIME_TEST_H_
#define CORVANE_NOTIFY_FAKE_TIME_TEST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/notify/store.h"

namespace corvane::notify {

class FakeTime {
 public:
  // With ignore_stop, stopped timers fire anyway, as a timer that had
  // already started when it was stopped would.
  explicit FakeTime(bool ignore_stop = false) : ignore_stop_(ignore_stop) {}

  clock::Time Now() const {
    std::lock_guard lock(mu_);
    return now_;
  }

  // Moves time forward by d, running every timer that falls due on the way
  // in order, each at its own time, on the calling thread.
  void Advance(clock::Duration d) {
    std::unique_lock lock(mu_);
    clock::Time target = now_.Add(d);
    for (;;) {
      std::shared_ptr<Timer> next;
      for (const auto& t : timers_) {
        if (t->done || t->due > target) continue;
        if (!next || t->due < next->due) next = t;
      }
      if (!next) break;
      next->done = true;
      now_ = next->due;
      lock.unlock();
      next->f();
      lock.lock();
    }
    now_ = target;
    std::erase_if(timers_, [](const auto& t) { return t->done; });
  }

  // Timers started and neither fired nor stopped.
  size_t Pending() const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& t : timers_) n += !t->done && !t->stopped;
    return n;
  }

  // options with this clock and timer.
  Options Wire(Options options) {
    options.now = [this] { return Now(); };
    options.after_func = [this](clock::Duration d, std::function<void()> f) { return After(d, std::move(f)); };
    return options;
  }

 private:
  struct Timer {
    clock::Time due;
    std::function<void()> f;
    bool stopped = false;
    bool done = false;
  };

  StopFunc After(clock::Duration d, std::function<void()> f) {
    std::lock_guard lock(mu_);
    auto t = std::make_shared<Timer>(Timer{now_.Add(d), std::move(f)});
    timers_.push_back(t);
    return [this, t] {
      std::lock_guard lock(mu_);
      t->stopped = true;
      if (!ignore_stop_) t->done = true;
    };
  }

  const bool ignore_stop_;
  mutable std::mutex mu_;
  clock::Time now_ = clock::Time::FromUnix(1800000000, 0);
  std::vector<std::shared_ptr<Timer>> timers_;
};

}  // namespace corvane::notify

#endif  // CORVANE_NOTIFY_FAKE_TIME_TEST_H_
