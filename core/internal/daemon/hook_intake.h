// Hook intake: the queued road of agent hook events. Hook commands that
// could not reach the daemon in time append to the hook fallback file; the
// daemon drains it once at start-up, before it listens (DrainHooks), and
// afterwards whenever the file gains content (HookWatcher).
//
//   (void)DrainHooks(start_ctx, p.HookFallback(), log, apply);
//   HookWatcher watcher({.Context = daemon_ctx, .Path = p.HookFallback(), ..., .Tasks = &tasks});
//   if (auto err = watcher.Start()) ...;   // Stop() awaits a drain in progress
//
// The watcher lives on the daemon's task loop: an inotify watch of the
// file's folder and its timers on the loop, each drain on a worker. No
// look at the file while nothing is written to it.
#ifndef CORVANE_DAEMON_HOOK_INTAKE_H_
#define CORVANE_DAEMON_HOOK_INTAKE_H_

#include <chrono>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"
#include "core/internal/hooks/event.h"
#include "core/internal/log/logger.h"
#include "core/internal/loop/loop.h"
#include "core/internal/sys/fd.h"

namespace corvane::loop {
class TaskLoop;
}  // namespace corvane::loop

namespace corvane::daemon {

using ApplyHookFunc = std::function<errs::Error(const hooks::Event&)>;

// One drain of the fallback file through apply; an event whose apply
// fails is dropped and counted. Logs "hook fallback drained" (applied,
// failed) when there was anything. Returns DrainFallback's error.
errs::Error DrainHooks(const ctx::Context& ctx, const std::string& path, const log::Logger& log,
                       const ApplyHookFunc& apply);

// The wait after each drain: base after a success; after a failure the
// larger of the last wait and base, doubled, at most 60 s. A failure is
// reported only when its text differs from the last failure's.
class FallbackBackoff {
 public:
  static constexpr clock::Duration kMax = std::chrono::seconds(60);

  explicit FallbackBackoff(clock::Duration base) : base_(base) {}

  struct Delay {
    clock::Duration wait;
    bool report = false;
  };
  Delay After(const errs::Error& err);

 private:
  clock::Duration base_;
  clock::Duration wait_{};
  std::string last_;
};

struct HookWatcherConfig {
  ctx::Context Context;  // the daemon's: its end stops the watcher and a drain in progress
  std::string Path;      // the fallback file
  clock::Duration Interval = std::chrono::seconds(1);
  log::Logger Log;
  ApplyHookFunc Apply;
  // Called on a drain's first applied event; the drain holds the result
  // until it ends (the daemon's in-flight count). Optional.
  std::function<std::shared_ptr<void>()> Track;
  loop::TaskLoop* Tasks = nullptr;  // must be set, and outlive Stop
};

class HookWatcher {
 public:
  explicit HookWatcher(HookWatcherConfig config);
  ~HookWatcher();
  HookWatcher(const HookWatcher&) = delete;
  HookWatcher& operator=(const HookWatcher&) = delete;

  // Drains at once, then after each delay once the file has content.
  // Without inotify (or the folder) it looks at the file every Interval.
  // Errors: "start hook watcher: no task loop".
  errs::Error Start();
  // Ends the watcher and waits for a drain in progress, which puts back
  // what it has not applied once Context has ended. Before or after the
  // task loop stops. Idempotent.
  void Stop();

 private:
  // On the loop's thread, all but Drain's worker part.
  void Watch();
  void Drain();
  void Drained(const errs::Error& err);
  void OnTimer();
  void OnNotify();
  bool HasContent() const;

  HookWatcherConfig c_;
  FallbackBackoff backoff_;
  sys::Fd inotify_;
  bool watched_ = false;
  bool armed_ = false;  // waiting for content after the delay
  bool stopped_ = false;
  loop::TimerId timer_ = 0;
  bool started_ = false;

  std::mutex mu_;
  std::condition_variable drained_;
  bool draining_ = false;  // guarded by mu_: a drain is queued or running
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_HOOK_INTAKE_H_
