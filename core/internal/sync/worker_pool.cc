/*
 * Runs queued tasks on a fixed set of threads that share one mutex, one condition variable and a
 * queue. Post adds work and wakes one worker; Stop clears running_ and wakes them all, and each
 * leaves Work once the queue is empty.
 */
#include "core/internal/sync/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace corvane::sync {

WorkerPool::WorkerPool(int threads, size_t queue) : threads_(std::max(threads, 1)), queue_(queue) {}

WorkerPool::~WorkerPool() { Stop(); }

errs::Error WorkerPool::Start() {
  {
    std::lock_guard lock(mu_);
    if (running_ || !workers_.empty()) return errs::New("worker pool: already started");
    running_ = true;
  }
  for (int i = 0; i < threads_; i++) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error& e) {
      // Joins the workers created so far and empties workers_, leaving the pool not running.
      Stop();
      return errs::Errorf("start worker thread: {}", e.what());
    }
  }
  return {};
}

bool WorkerPool::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (!running_ || tasks_.size() >= queue_) return false;
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
  return true;
}

void WorkerPool::Stop() {
  {
    std::lock_guard lock(mu_);
    running_ = false;
  }
  // Every idle worker must wake to see running_ cleared, or its join would never return.
  ready_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

void WorkerPool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ready_.wait(lock, [this] { return !running_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopped, and nothing left to run
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    // Unlocked while the task runs, so other workers can take tasks and the task itself may call
    // Post.
    lock.unlock();
    task();
    task = nullptr;  // whatever it holds goes before the next wait
    lock.lock();
  }
}

}  // namespace corvane::sync
