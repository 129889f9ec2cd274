#include "core/internal/daemon/hook_intake.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/internal/ctx/after_func.h"
#include "core/internal/hooks/fallback.h"
#include "core/internal/loop/loop.h"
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
  wait_ = std::min(std::max(wait_, base_) * 2, kMax);
  bool report = err.message() != last_;
  last_ = err.message();
  return {wait_, report};
}

HookWatcher::HookWatcher(HookWatcherConfig config) : c_(std::move(config)), backoff_(c_.Interval) {}

HookWatcher::~HookWatcher() { Stop(); }

errs::Error HookWatcher::Start() {
  auto loop = loop::Loop::New();
  if (!loop.ok()) return loop.error();
  loop_ = std::move(*loop);

  // Hook commands close the file after their one write; the database and
  // the event log in the same folder stay open and wake nothing.
  std::string folder = c_.Path.substr(0, c_.Path.rfind('/'));
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ >= 0 && inotify_add_watch(inotify_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    c_.Log.Warn("watch hook fallback", {{"err", sys::Errno("inotify_add_watch " + folder, errno)}});
    close(inotify_);
    inotify_ = -1;
  }
  if (inotify_ >= 0) {
    if (errs::Error err = loop_->Watch(inotify_, loop::kReadable, [this](uint32_t) { OnNotify(); })) {
      c_.Log.Warn("watch hook fallback", {{"err", err}});
      close(inotify_);
      inotify_ = -1;
    }
  }

  loop_->Post([this] { Drain(); });
  try {
    thread_ = std::thread([this] {
      // The daemon context's end stops the loop.
      ctx::Registration stop = ctx::AfterFunc(c_.Context, [this] { loop_->Post([this] { loop_->Stop(); }); });
      (void)loop_->Run();
      stop.Stop();
    });
  } catch (const std::system_error& e) {
    return errs::Errorf("start hook watcher: {}", e.what());
  }
  return {};
}

void HookWatcher::Stop() {
  if (thread_.joinable()) {
    loop_->Post([this] { loop_->Stop(); });
    thread_.join();
  }
  if (inotify_ >= 0) {
    loop_->Unwatch(inotify_);
    close(inotify_);
    inotify_ = -1;
  }
}

bool HookWatcher::HasContent() const {
  struct stat st{};
  return stat(c_.Path.c_str(), &st) == 0 && st.st_size > 0;
}

void HookWatcher::Drain() {
  armed_ = false;
  std::shared_ptr<void> tracked;
  errs::Error err = DrainHooks(c_.Context, c_.Path, c_.Log, [this, &tracked](const hooks::Event& ev) {
    if (!tracked && c_.Track) tracked = c_.Track();
    return c_.Apply(ev);
  });
  tracked.reset();
  if (c_.Context.Done()) {
    loop_->Stop();
    return;
  }
  FallbackBackoff::Delay delay = backoff_.After(err);
  if (delay.report) c_.Log.Warn("drain hook fallback", {{"err", err}});
  loop_->After(delay.wait, [this] { OnTimer(); });
}

void HookWatcher::OnTimer() {
  if (HasContent()) return Drain();
  armed_ = true;
  // Without inotify nothing else would wake the watcher.
  if (inotify_ < 0) loop_->After(c_.Interval, [this] { OnTimer(); });
}

void HookWatcher::OnNotify() {
  const std::string name = c_.Path.substr(c_.Path.rfind('/') + 1);
  alignas(inotify_event) char buf[4096];
  bool ours = false;
  for (;;) {
    ssize_t n = read(inotify_, buf, sizeof(buf));
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      if ((e->mask & IN_Q_OVERFLOW) != 0 || (e->len > 0 && name == e->name)) ours = true;
      p += sizeof(inotify_event) + e->len;
    }
  }
  if (ours && armed_ && HasContent()) Drain();
}

}  // namespace corvane::daemon
