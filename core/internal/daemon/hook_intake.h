// Hook intake: the queued road of agent hook events. Hook commands that
// could not reach the daemon in time append to the hook fallback file; the
// daemon drains it once at start-up, before it listens (DrainHooks), and
// afterwards whenever the file gains content (HookWatcher).
//
//   (void)DrainHooks(start_ctx, p.HookFallback(), log, apply);
//   HookWatcher watcher({.Context = daemon_ctx, .Path = p.HookFallback(), ...});
//   if (auto err = watcher.Start()) ...;   // Stop() joins it
//
// The watcher runs one loop on a thread of its own and sleeps on an
// inotify watch of the file's folder: no look at the file while nothing
// is written to it.
#ifndef CORVANE_DAEMON_HOOK_INTAKE_H_
#define CORVANE_DAEMON_HOOK_INTAKE_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"
#include "core/internal/hooks/event.h"
#include "core/internal/log/logger.h"

namespace corvane::loop {
class Loop;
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
};

class HookWatcher {
 public:
  explicit HookWatcher(HookWatcherConfig config);
  ~HookWatcher();
  HookWatcher(const HookWatcher&) = delete;
  HookWatcher& operator=(const HookWatcher&) = delete;

  // Drains at once, then after each delay once the file has content.
  // Without inotify (or the folder) it looks at the file every Interval.
  // Errors: the loop's, "start hook watcher: ...".
  errs::Error Start();
  // Ends the watcher and joins its thread; a drain in progress puts back
  // what it has not applied once Context has ended. Idempotent.
  void Stop();

 private:
  void Drain();
  void OnTimer();
  void OnNotify();
  bool HasContent() const;

  HookWatcherConfig c_;
  FallbackBackoff backoff_;
  std::unique_ptr<loop::Loop> loop_;
  int inotify_ = -1;
  bool armed_ = false;  // waiting for content after the delay
  std::thread thread_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_HOOK_INTAKE_H_
