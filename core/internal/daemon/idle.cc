#include "core/internal/daemon/idle.h"

#include <algorithm>

namespace corvane::daemon {

clock::Duration IdleTick(clock::Duration timeout) {
  return std::clamp<clock::Duration>(timeout / 4, std::chrono::milliseconds(1), std::chrono::seconds(1));
}

IdleWatcher::IdleWatcher(clock::Duration timeout, ctx::Context stopping, std::function<Activity()> probe,
                         std::function<void()> fire) {
  if (timeout <= clock::Duration(0)) return;
  thread_ = std::thread([timeout, stopping = std::move(stopping), probe = std::move(probe),
                         fire = std::move(fire)] {
    const clock::Duration tick = IdleTick(timeout);
    auto idle_since = std::chrono::steady_clock::now();
    while (!stopping.WaitFor(tick)) {
      auto now = std::chrono::steady_clock::now();
      Activity a = probe();
      if (a.connections > 0 || a.active > 0 || a.live > 0) {
        idle_since = now;
        continue;
      }
      idle_since = std::max(idle_since, a.last_change);
      if (now - idle_since >= timeout) {
        fire();
        return;
      }
    }
  });
}

IdleWatcher::~IdleWatcher() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace corvane::daemon
