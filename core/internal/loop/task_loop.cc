/*
 * Runs a Loop on its own thread and passes it work through posts, since the loop's other methods
 * belong to that thread. Stop posts the loop's end, joins its thread and only then stops the
 * workers. mu_ orders Call against Stop.
 */
#include "core/internal/loop/task_loop.h"

#include <future>
#include <system_error>
#include <utility>

#include "core/internal/errs/error.h"

namespace corvane::loop {

TaskLoop::TaskLoop(std::unique_ptr<Loop> loop, int workers)
    : loop_(std::move(loop)), workers_(workers, kQueuedOffloads) {}

errs::Result<std::unique_ptr<TaskLoop>> TaskLoop::Start(int workers) {
  auto loop = Loop::New();
  if (!loop.ok()) return loop.error();
  std::unique_ptr<TaskLoop> tasks(new TaskLoop(std::move(*loop), workers));
  if (errs::Error err = tasks->workers_.Start()) return errs::Wrap(err, "start task loop");
  try {
    tasks->thread_ = std::thread([l = tasks->loop_.get()] { (void)l->Run(); });
    tasks->loop_thread_ = tasks->thread_.get_id();
  } catch (const std::system_error& e) {
    tasks->workers_.Stop();
    return errs::Errorf("start task loop: {}", e.what());
  }
  return tasks;
}

TaskLoop::~TaskLoop() { Stop(); }

void TaskLoop::Post(std::function<void()> f) { loop_->Post(std::move(f)); }

void TaskLoop::After(clock::Duration d, std::function<void()> f) {
  // The delay counts from the turn that runs this post, not from the call.
  loop_->Post([l = loop_.get(), d, f = std::move(f)]() mutable { l->After(d, std::move(f)); });
}

void TaskLoop::Every(clock::Duration period, std::function<void()> f) {
  loop_->Post([l = loop_.get(), period, f = std::move(f)]() mutable { l->Every(period, std::move(f)); });
}

bool TaskLoop::Offload(std::function<void()> f) { return workers_.Post(std::move(f)); }

void TaskLoop::Call(const std::function<void()>& f) {
  // Waiting here for a post would block the very thread that has to run it.
  if (std::this_thread::get_id() == loop_thread_) return f();
  std::unique_lock lock(mu_);
  if (!stopping_) {
    // Posted ahead of Stop's own post, so it runs before the loop ends.
    std::promise<void> done;
    // Capturing by reference works because this frame waits until f has run.
    loop_->Post([&] {
      f();
      done.set_value();
    });
    lock.unlock();
    done.get_future().wait();
    return;
  }
  ended_.wait(lock, [this] { return loop_ended_; });
  lock.unlock();
  f();
}

void TaskLoop::Stop() {
  {
    std::lock_guard lock(mu_);
    // Posted under mu_, so a Call that saw stopping_ false is already queued ahead of it.
    if (!stopping_ && thread_.joinable()) loop_->Post([l = loop_.get()] { l->Stop(); });
    stopping_ = true;
  }
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mu_);
    loop_ended_ = true;
  }
  ended_.notify_all();
  // Last, so that callbacks finishing on the loop can still offload work.
  workers_.Stop();
}

}  // namespace corvane::loop
