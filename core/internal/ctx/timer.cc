#include "core/internal/ctx/timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/internal/ctx/state.h"

namespace corvane::ctx::detail {

namespace {

class Timer {
 public:
  TimerKey Add(std::weak_ptr<State> state, SteadyTime when) {
    std::lock_guard lock(mu_);
    if (!started_) {
      std::thread([this] { Loop(); }).detach();
      started_ = true;
    }
    TimerKey key{when, next_seq_++};
    queue_.emplace(key, std::move(state));
    if (queue_.begin()->first == key) cv_.notify_one();
    return key;
  }

  void Remove(const TimerKey& key) {
    std::lock_guard lock(mu_);
    queue_.erase(key);
  }

  size_t Pending() {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      SteadyTime when = first->first.first;  // a copy: the entry may go while we wait
      SteadyTime now = std::chrono::steady_clock::now();
      if (when > now) {
        // Bounded waits keep far-off deadlines clear of clock arithmetic limits.
        SteadyTime until = std::min(when, now + std::chrono::hours(1));
        cv_.wait_until(lock, until);
        continue;
      }
      std::weak_ptr<State> weak = std::move(first->second);
      queue_.erase(first);
      lock.unlock();
      if (std::shared_ptr<State> state = weak.lock()) {
        state->Cancel(ErrDeadlineExceeded, errs::Error());
      }  // the last reference may go here, and ~State takes the timer's lock
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<TimerKey, std::weak_ptr<State>> queue_;
  uint64_t next_seq_ = 0;
  bool started_ = false;
};

// Never destroyed: the thread may outlive static destruction at exit.
Timer& TheTimer() {
  static Timer* timer = new Timer;
  return *timer;
}

}  // namespace

TimerKey AddDeadline(std::weak_ptr<State> state, SteadyTime when) {
  return TheTimer().Add(std::move(state), when);
}

void RemoveDeadline(const TimerKey& key) { TheTimer().Remove(key); }

size_t PendingDeadlineCount() { return TheTimer().Pending(); }

}  // namespace corvane::ctx::detail
