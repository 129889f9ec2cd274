// WorkerPool: a fixed number of threads that run queued tasks, with a
// bound on how many may wait.
//
//   sync::WorkerPool pool(4, 256);
//   if (errs::Error err = pool.Start()) return err;  // every thread, or none
//   if (!pool.Post([] { Work(); })) Refuse();        // full, or stopped
//   ...
//   pool.Stop();  // runs what is queued, then joins the threads
//
// The threads are created by Start and joined by Stop; the pool starts no
// thread at any other time. Tasks run in the order posted.
#ifndef CORVANE_SYNC_WORKER_POOL_H_
#define CORVANE_SYNC_WORKER_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/internal/errs/error.h"

namespace corvane::sync {

class WorkerPool {
 public:
  // threads workers (at least one); at most queue tasks wait for one.
  WorkerPool(int threads, size_t queue);
  // Stops.
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Creates the threads. When one cannot be created (the thread limit is
  // reached), joins those already created and fails.
  errs::Error Start();

  // Queues task; false when the queue is full, or the pool is not running.
  bool Post(std::function<void()> task);

  // Refuses new tasks, lets the workers run every queued one, then joins
  // them. Must not be called from a task. Later calls do nothing.
  void Stop();

 private:
  void Work();

  const int threads_;
  const size_t queue_;

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;  // guarded by mu_
  bool running_ = false;                     // guarded by mu_
  std::vector<std::thread> workers_;
};

}  // namespace corvane::sync

#endif  // CORVANE_SYNC_WORKER_POOL_H_
