#include "core/internal/ctx/timer.h"

#include <system_error>

#include "core/internal/ctx/state.h"
#include "core/internal/ctx/timer_service.h"

namespace corvane::ctx {

namespace detail {

TimerKey TimerCore::Add(std::weak_ptr<State> state, SteadyTime when) {
  std::lock_guard lock(mu_);
  TimerKey key{when, next_seq_++};
  queue_.emplace(key, std::move(state));
  if (queue_.begin()->first == key) cv_.notify_one();
  return key;
}

void TimerCore::Remove(const TimerKey& key) {
  std::weak_ptr<State> removed;  // released after the lock
  std::lock_guard lock(mu_);
  auto it = queue_.find(key);
  if (it == queue_.end()) return;
  removed = std::move(it->second);
  queue_.erase(it);
}

size_t TimerCore::Pending() {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void TimerCore::Quit() {
  std::lock_guard lock(mu_);
  quit_ = true;
  cv_.notify_one();
}

void TimerCore::Run() {
  std::unique_lock lock(mu_);
  while (!quit_) {
    if (queue_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = queue_.begin();
    SteadyTime when = first->first.first;  // a copy: the entry may go while we wait
    SteadyTime now = std::chrono::steady_clock::now();
    if (when > now) {
      // Bounded waits keep far-off deadlines clear of clock arithmetic limits.
      cv_.wait_until(lock, std::min(when, now + std::chrono::hours(1)));
      continue;
    }
    std::weak_ptr<State> weak = std::move(first->second);
    queue_.erase(first);
    lock.unlock();
    if (std::shared_ptr<State> state = weak.lock()) {
      state->Cancel(ErrDeadlineExceeded, errs::Error());
    }  // the last reference may go here, and ~State takes this lock
    lock.lock();
  }
}

}  // namespace detail

TimerService::TimerService() : core_(std::make_shared<detail::TimerCore>()) {}

errs::Error TimerService::Start() {
  if (thread_.joinable()) return errs::Error();
  try {
    thread_ = std::thread([core = core_] { core->Run(); });
  } catch (const std::system_error& e) {
    return errs::Errorf("start timer thread: {}", e.what());
  }
  return errs::Error();
}

void TimerService::Stop() {
  if (!thread_.joinable()) return;
  core_->Quit();
  thread_.join();
}

Registration TimerService::After(clock::Duration d, std::function<void()> f) {
  // The timer is set after f is registered, so f never runs inside this
  // call. The registration holds the only reference to the context:
  // stopping it lets the context go, which takes the timer out of the queue.
  auto [timer, cancel] = WithCancel(WithTimerService(Background(), *this));
  Registration reg = AfterFunc(timer, std::move(f));
  SteadyTime now = std::chrono::steady_clock::now();
  SteadyTime when = d <= clock::Duration(0)                     ? now
                    : d > std::chrono::hours(24 * 365 * 100) ? now + std::chrono::hours(24 * 365 * 100)
                                                               : now + std::chrono::duration_cast<SteadyTime::duration>(d);
  detail::State::StartTimer(Access::StateOf(timer), when);
  return reg;
}

size_t TimerService::Pending() const { return core_->Pending(); }

Context WithTimerService(const Context& parent, TimerService& timers) {
  return Access::MakeContext(detail::State::NewChild(Access::StateOf(parent), std::nullopt, timers.core_));
}

}  // namespace corvane::ctx
