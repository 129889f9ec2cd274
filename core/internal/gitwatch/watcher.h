// Watcher: notices changes to workspaces' git directories, so that their
// git figures can be measured again soon after a commit, checkout, staging
// or fetch instead of on the next periodic cycle.
//
//   gitwatch::Watcher w(logger, std::chrono::seconds(1), [&](const std::string& id) { MeasureSoon(id); });
//   w.Start(tasks);                                // the kernel queue on the task loop
//   w.Watch(id, "/repo/.git/worktrees/feature");   // from any thread
//   ...
//   w.Stop();
//
// notify is called once per burst, on the loop's thread: when a key has
// been quiet for the debounce, or at the latest four debounces after the
// burst began. The kernel queue is a descriptor watched on the loop and the
// debounce one loop timer, armed only while a key is pending: an idle
// watcher never wakes. Without inotify (or once it fails) the watcher does
// nothing and callers rely on their periodic measuring.
#ifndef CORVANE_GITWATCH_WATCHER_H_
#define CORVANE_GITWATCH_WATCHER_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/internal/clock/duration.h"
#include "core/internal/gitwatch/inotify.h"
#include "core/internal/log/logger.h"
#include "core/internal/loop/loop.h"

namespace corvane::loop {
class TaskLoop;
}  // namespace corvane::loop

namespace corvane::gitwatch {

class Watcher {
 public:
  using Notify = std::function<void(const std::string& key)>;

  // Never fails: without inotify it logs "git directory watcher
  // unavailable, polling only" and does nothing.
  Watcher(log::Logger log, clock::Duration debounce, Notify notify);
  // Stops.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts or keeps watching folder (a git directory) under key. A folder
  // that cannot be watched is logged at debug level; the key then gets no
  // notifications until a later Watch succeeds.
  void Watch(const std::string& key, const std::string& folder);
  // Stops watching key and drops its pending change.
  void Forget(const std::string& key);

  // Follows the kernel queue on tasks' loop until Stop, or until the queue
  // fails ("git directory watcher stopped, polling only"). notify runs
  // without the watcher's lock, so it may call Watch and Forget. Start
  // once; tasks must outlive Stop.
  void Start(loop::TaskLoop& tasks);
  // Takes the watch and the timer off the loop, before or after the task
  // loop stops; afterwards Watch and Forget only keep their books.
  // Idempotent.
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;
  struct Span {
    Clock::time_point first, last;
  };

  // On the loop's thread.
  void OnReadable();
  void OnTimer();
  void Arm();
  void Quit();

  const log::Logger log_;
  const clock::Duration debounce_;
  const Notify notify_;
  loop::TaskLoop* tasks_ = nullptr;
  bool watched_ = false;     // on the loop's thread
  loop::TimerId timer_ = 0;  // on the loop's thread
  std::mutex mu_;
  std::map<std::string, std::string> dirs_;  // key -> folder watched
  std::map<std::string, Span> changed_;      // keys not notified yet
  std::unique_ptr<Inotify> sys_;             // null without inotify, or once stopped
};

}  // namespace corvane::gitwatch

#endif  // CORVANE_GITWATCH_WATCHER_H_
