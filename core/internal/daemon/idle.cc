#include "core/internal/daemon/idle.h"

#include <algorithm>
#include <utility>

namespace corvane::daemon {

IdleWatcher::IdleWatcher(clock::Duration timeout, ctx::TimerService& timers, std::function<Activity()> probe,
                         std::function<void()> fire)
    : timeout_(timeout), timers_(timers), probe_(std::move(probe)), fire_(std::move(fire)) {}

void IdleWatcher::Start() {
  {
    std::lock_guard lock(mu_);
    if (timeout_ <= clock::Duration(0) || watching_) return;
    watching_ = true;
    idle_since_ = std::chrono::steady_clock::now();
  }
  Look();
}

void IdleWatcher::Stop() {
  ctx::Registration timer;
  {
    std::lock_guard lock(mu_);
    watching_ = false;
    timer = std::move(timer_);
  }
  // Outside the lock: a timer that is running waits for it.
  timer.Stop();
}

void IdleWatcher::Look() {
  // Stopped once the lock is released, for the same reason as in Stop.
  ctx::Registration replaced;
  std::lock_guard lock(mu_);
  if (!watching_) return;
  const auto now = std::chrono::steady_clock::now();
  if (armed_ != decltype(armed_){} && armed_ <= now) armed_ = {};  // the timer is this look
  Activity a = probe_();
  if (a.connections > 0 || a.active > 0 || a.live > 0) {
    // A timer still armed finds the daemon busy and lapses.
    busy_ = true;
    return;
  }
  if (busy_) {
    busy_ = false;
    idle_since_ = now;
  }
  const auto deadline = std::max(idle_since_, a.last_change) + timeout_;
  if (now >= deadline) {
    watching_ = false;
    fire_();
    return;
  }
  // The deadline only moves later: a timer armed for it or before it looks
  // again in time.
  if (armed_ != decltype(armed_){}) return;
  armed_ = deadline;
  replaced = std::exchange(timer_, timers_.After(deadline - now, [this] { Look(); }));
}

}  // namespace corvane::daemon
