// Watcher: notices changes to workspaces' git directories, so that their
// git figures can be measured again soon after a commit, checkout, staging
// or fetch instead of on the next periodic cycle.
//
//   gitwatch::Watcher w(logger, std::chrono::seconds(1), [&](const std::string& id) { MeasureSoon(id); });
//   w.Watch(id, "/repo/.git/worktrees/feature");   // from any thread
//   w.Run(daemon_ctx);                             // one long-running task
//
// notify is called once per burst: when a key has been quiet for the
// debounce, or at the latest four debounces after the burst began. While no
// key is pending, Run sleeps on the kernel queue and does not wake. Without
// inotify (or once it fails) the watcher does nothing and callers rely on
// their periodic measuring.
#ifndef CORVANE_GITWATCH_WATCHER_H_
#define CORVANE_GITWATCH_WATCHER_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/context.h"
#include "core/internal/gitwatch/inotify.h"
#include "core/internal/log/logger.h"

namespace corvane::gitwatch {

class Watcher {
 public:
  using Notify = std::function<void(const std::string& key)>;

  // Never fails: without inotify it logs "git directory watcher
  // unavailable, polling only" and does nothing.
  Watcher(log::Logger log, clock::Duration debounce, Notify notify);

  // Starts or keeps watching folder (a git directory) under key. A folder
  // that cannot be watched is logged at debug level; the key then gets no
  // notifications until a later Watch succeeds.
  void Watch(const std::string& key, const std::string& folder);
  // Stops watching key and drops its pending change.
  void Forget(const std::string& key);

  // Notifies due keys on this thread until ctx ends or the kernel queue
  // fails ("git directory watcher stopped, polling only"). notify runs
  // without the watcher's lock, so it may call Watch and Forget. Run once.
  void Run(const ctx::Context& ctx);

 private:
  using Clock = std::chrono::steady_clock;
  struct Span {
    Clock::time_point first, last;
  };

  const log::Logger log_;
  const clock::Duration debounce_;
  const Notify notify_;
  std::mutex mu_;
  std::map<std::string, std::string> dirs_;  // key -> folder watched
  std::map<std::string, Span> changed_;      // keys not notified yet
  std::unique_ptr<Inotify> sys_;             // null without inotify, or once Run ended
};

}  // namespace corvane::gitwatch

#endif  // CORVANE_GITWATCH_WATCHER_H_
