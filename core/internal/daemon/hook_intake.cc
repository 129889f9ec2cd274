/*
 * Applies the hook events queued in the fallback file, once through DrainHooks or continuously
 * through HookWatcher. The watcher goes round a cycle: Drain hands the work to a worker, Drained
 * sets a timer from the backoff, and OnTimer either drains again or arms the watcher, after which
 * OnNotify starts the next drain. Its state belongs to the loop's thread, except draining_, which
 * mu_ guards so that Stop can wait for the worker.
 */
#include "core/internal/daemon/hook_intake.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/internal/hooks/fallback.h"
#include "core/internal/loop/task_loop.h"
#include "core/internal/sys/error.h"

namespace corvane::daemon {

errs::Error DrainHooks(const ctx::Context& ctx, const std::string& path, const log::Logger& log,
                       const ApplyHookFunc& apply) {
  int applied = 0, failed = 0;
  hooks::DrainResult res = hooks::DrainFallback(ctx, path, [&](const hooks::Event& ev) {
    errs::Error err = apply(ev);
    if (err) {
      failed++;
    } else {
      applied++;
    }
    return err;
  });
  if (applied + failed > 0) log.Info("hook fallback drained", {{"applied", applied}, {"failed", failed}});
  return res.error;
}

FallbackBackoff::Delay FallbackBackoff::After(const errs::Error& err) {
  if (err.ok()) {
    wait_ = {};
    last_.clear();
    return {base_, false};
  }
  // wait_ is zero before the first failure, so max lifts it to base_: with a base of 1 s the
  // failures wait 2, 4, 8, 16 and 32 s, and then 64 is cut to 60.
  wait_ = std::min(std::max(wait_, base_) * 2, kMax);
  bool report = err.message() != last_;
  last_ = err.message();
  return {wait_, report};
}

HookWatcher::HookWatcher(HookWatcherConfig config) : c_(std::move(config)), backoff_(c_.Interval) {}

HookWatcher::~HookWatcher() { Stop(); }

errs::Error HookWatcher::Start() {
  if (c_.Tasks == nullptr) return errs::Errorf("start hook watcher: no task loop");
  if (started_) return {};
  started_ = true;
  // Hook commands close the file after their one write; the database and
  // the event log in the same folder stay open and wake nothing.
  std::string folder = c_.Path.substr(0, c_.Path.rfind('/'));
  // The folder is watched rather than the file, which may not exist yet. If either call fails,
  // inotify_ stays invalid and OnTimer polls instead.
  inotify_ = sys::Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify_.valid() && inotify_add_watch(inotify_.get(), folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    c_.Log.Warn("watch hook fallback", {{"err", sys::Errno("inotify_add_watch " + folder, errno)}});
    inotify_ = sys::Fd();
  }
  c_.Tasks->Post([this] {
    Watch();
    Drain();
  });
  return {};
}

void HookWatcher::Stop() {
  if (!started_) return;
  started_ = false;
  // Runs on the loop's thread, where the watch and the timer live. Once stopped_ is set no new
  // drain begins, so the wait below is for one drain at most.
  c_.Tasks->Call([this] {
    stopped_ = true;
    if (watched_) c_.Tasks->loop().Unwatch(inotify_.get());
    watched_ = false;
    if (timer_ != 0) c_.Tasks->loop().Cancel(timer_);
    timer_ = 0;
  });
  {
    std::unique_lock lock(mu_);
    drained_.wait(lock, [this] { return !draining_; });
  }
  // What the last drain posted runs (and does nothing) before we go.
  c_.Tasks->Call([] {});
  inotify_ = sys::Fd();
}

void HookWatcher::Watch() {
  if (!inotify_.valid()) return;
  if (errs::Error err = c_.Tasks->loop().Watch(inotify_.get(), loop::kReadable, [this](uint32_t) { OnNotify(); })) {
    c_.Log.Warn("watch hook fallback", {{"err", err}});
    inotify_ = sys::Fd();
    return;
  }
  watched_ = true;
}

bool HookWatcher::HasContent() const {
  struct stat st{};
  return stat(c_.Path.c_str(), &st) == 0 && st.st_size > 0;
}

void HookWatcher::Drain() {
  if (stopped_ || c_.Context.Done()) return;
  armed_ = false;
  timer_ = 0;
  {
    std::lock_guard lock(mu_);
    // Set before the work is queued, as the worker may finish and clear it before Offload returns.
    draining_ = true;
  }
  // Applying events writes to the store and reaches session hosts.
  bool queued = c_.Tasks->Offload([this] {
    std::shared_ptr<void> tracked;
    errs::Error err = DrainHooks(c_.Context, c_.Path, c_.Log, [this, &tracked](const hooks::Event& ev) {
      if (!tracked && c_.Track) tracked = c_.Track();
      return c_.Apply(ev);
    });
    tracked.reset();
    // Posted before draining_ is cleared, so that Stop's last Call comes after it. The notify
    // happens under the lock, so Stop cannot return and let the watcher be destroyed in the middle
    // of it.
    c_.Tasks->Post([this, err] { Drained(err); });
    std::lock_guard lock(mu_);
    draining_ = false;
    drained_.notify_all();
  });
  if (!queued) {
    {
      std::lock_guard lock(mu_);
      draining_ = false;
      drained_.notify_all();
    }
    // The workers are busy: look again later.
    timer_ = c_.Tasks->loop().After(c_.Interval, [this] { OnTimer(); });
  }
}

void HookWatcher::Drained(const errs::Error& err) {
  if (stopped_ || c_.Context.Done()) return;
  FallbackBackoff::Delay delay = backoff_.After(err);
  if (delay.report) c_.Log.Warn("drain hook fallback", {{"err", err}});
  timer_ = c_.Tasks->loop().After(delay.wait, [this] { OnTimer(); });
}

void HookWatcher::OnTimer() {
  timer_ = 0;
  if (stopped_ || c_.Context.Done()) return;
  if (HasContent()) return Drain();
  // Content written since the check is not missed: its notification is handled on this same
  // thread, after armed_ is set.
  armed_ = true;
  // Without inotify nothing else would wake the watcher.
  if (!watched_) timer_ = c_.Tasks->loop().After(c_.Interval, [this] { OnTimer(); });
}

void HookWatcher::OnNotify() {
  const std::string name = c_.Path.substr(c_.Path.rfind('/') + 1);
  alignas(inotify_event) char buf[4096];
  bool ours = false;
  for (;;) {
    ssize_t n = read(inotify_.get(), buf, sizeof(buf));
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      // An overflow means that events were lost, perhaps one for our file, and it carries no name;
      // it counts as ours.
      if ((e->mask & IN_Q_OVERFLOW) != 0 || (e->len > 0 && name == e->name)) ours = true;
      p += sizeof(inotify_event) + e->len;
    }
  }
  if (ours && armed_ && HasContent()) Drain();
}

}  // namespace corvane::daemon
