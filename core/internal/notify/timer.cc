#include "core/internal/notify/timer.h"

#include <memory>
#include <utility>

namespace corvane::notify {

AfterFunc TimerAfterFunc(ctx::TimerService& timers) {
  return [&timers](clock::Duration d, std::function<void()> f) -> StopFunc {
    auto run = std::make_shared<ctx::Registration>(timers.After(d, std::move(f)));
    // The store stops timers under its own lock, which f takes: stopping
    // must not wait for a run in progress (f checks its token instead).
    return [run] { run->Forget(); };
  };
}

}  // namespace corvane::notify
