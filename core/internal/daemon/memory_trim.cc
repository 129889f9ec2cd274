#include "core/internal/daemon/memory_trim.h"

#include <malloc.h>

#include <mutex>
#include <utility>

namespace corvane::daemon {

struct MemoryTrim::State {
  std::mutex mu;
  bool pending = false;  // a timer is set and has not begun
  std::function<void()> trim;
};

MemoryTrim::MemoryTrim(ctx::TimerService& timers, clock::Duration delay, std::function<void()> trim)
    : timers_(timers), delay_(delay), state_(std::make_shared<State>()) {
  state_->trim = trim ? std::move(trim) : [] { malloc_trim(0); };
}

MemoryTrim::~MemoryTrim() {
  ctx::Registration timer;
  {
    std::lock_guard lock(state_->mu);
    timer = std::move(timer_);
  }
  // Outside the lock, which a trim that has begun takes no more.
  timer.Stop();
}

void MemoryTrim::Soon() {
  std::lock_guard lock(state_->mu);
  if (state_->pending) return;
  state_->pending = true;
  // The last timer has run or is running: let go of it without waiting.
  timer_.Forget();
  timer_ = timers_.After(delay_, [state = state_] {
    {
      std::lock_guard lock(state->mu);
      state->pending = false;
    }
    state->trim();
  });
}

}  // namespace corvane::daemon
