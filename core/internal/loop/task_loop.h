// TaskLoop: a Loop on a thread of its own for a process's background tasks,
// with a few workers beside it for the work that blocks.
//
//   auto tasks = loop::TaskLoop::Start(2);
//   if (!tasks.ok()) return tasks.error();
//   (*tasks)->Every(std::chrono::hours(1), [&] { (*tasks)->Offload([&] { Download(ctx); }); });
//   (*tasks)->Post([&] { FollowBus(); });
//   ...
//   (*tasks)->Stop();  // ends the loop, runs the queued work, joins
//
// The loop thread runs callbacks that must not block (bus events, timers,
// short store reads); Offload runs work that blocks (the network, reading
// files) on one of the workers, so that it never stalls the loop or the
// other tasks. Every thread is created by Start and joined by Stop; none
// is started at any other time. Post, After, Every and Offload are safe
// from any thread. Once stopped, posts and timers are dropped without
// running and Offload returns false.
#ifndef CORVANE_LOOP_TASK_LOOP_H_
#define CORVANE_LOOP_TASK_LOOP_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/internal/clock/duration.h"
#include "core/internal/errs/result.h"
#include "core/internal/loop/loop.h"
#include "core/internal/sync/worker_pool.h"

namespace corvane::loop {

// Blocking work that may wait for a worker.
inline constexpr size_t kQueuedOffloads = 256;

class TaskLoop {
 public:
  // The loop's thread and workers threads (at least one), all or none.
  // Errors: the loop's, or "start task loop: <reason>" when a thread cannot
  // be created (the thread limit).
  static errs::Result<std::unique_ptr<TaskLoop>> Start(int workers);

  // Stops.
  ~TaskLoop();
  TaskLoop(const TaskLoop&) = delete;
  TaskLoop& operator=(const TaskLoop&) = delete;

  // Runs f on the loop's thread, on a later turn, in the order posted.
  void Post(std::function<void()> f);
  // Runs f on the loop's thread once, d from now.
  void After(clock::Duration d, std::function<void()> f);
  // Runs f on the loop's thread every period, first one period from now,
  // until Stop.
  void Every(clock::Duration period, std::function<void()> f);

  // Runs f on a worker, in the order offloaded; false when the queue is
  // full or the task loop has stopped.
  bool Offload(std::function<void()> f);

  // Runs f on the loop's thread and waits for it to return; once the loop
  // has stopped, runs f on the caller's thread after the loop's thread has
  // ended. For the owners of watches and timers on the loop to take them
  // down whichever of the two stops first. Not from a task of the loop
  // (there f runs at once).
  void Call(const std::function<void()>& f);

  // The loop itself, for watches; only on the loop's thread.
  Loop& loop() { return *loop_; }

  // Ends the loop once its running callback returns, lets the workers run
  // every queued job, and joins every thread. Must not be called from a
  // task. Later calls do nothing.
  void Stop();

 private:
  TaskLoop(std::unique_ptr<Loop> loop, int workers);

  std::unique_ptr<Loop> loop_;
  sync::WorkerPool workers_;
  std::thread thread_;
  std::thread::id loop_thread_;
  std::mutex mu_;
  std::condition_variable ended_;
  bool stopping_ = false;    // guarded by mu_
  bool loop_ended_ = false;  // guarded by mu_: the loop's thread has ended
};

}  // namespace corvane::loop

#endif  // CORVANE_LOOP_TASK_LOOP_H_
