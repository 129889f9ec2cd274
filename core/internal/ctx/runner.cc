/*
 * Runs posted functions one after another on a single detached thread, which the first post
 * starts. Post only appends to a queue under the mutex; Loop takes one function at a time off the
 * front and calls it with the mutex released.
 */
#include "core/internal/ctx/runner.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace corvane::ctx::detail {

namespace {

class Runner {
 public:
  void Post(std::vector<std::function<void()>> fns) {
    std::lock_guard lock(mu_);
    if (!started_) {
      std::thread([this] { Loop(); }).detach();
      started_ = true;
    }
    for (auto& f : fns) queue_.push_back(std::move(f));
    cv_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return !queue_.empty(); });
      std::function<void()> f = std::move(queue_.front());
      queue_.pop_front();
      // f may itself call RunLater, which locks mu_; calling it with the lock held would deadlock.
      lock.unlock();
      f();
      f = nullptr;  // release captures before taking the lock again
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool started_ = false;
};

// Never destroyed: the thread may outlive static destruction at exit.
Runner& TheRunner() {
  static Runner* runner = new Runner;
  return *runner;
}

}  // namespace

void RunLater(std::vector<std::function<void()>> fns) {
  if (!fns.empty()) TheRunner().Post(std::move(fns));
}

}  // namespace corvane::ctx::detail
