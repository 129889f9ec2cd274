#include "core/internal/gitwatch/watcher.h"

#include <algorithm>
#include <vector>

#include "core/internal/ctx/after_func.h"

namespace corvane::gitwatch {

Watcher::Watcher(log::Logger log, clock::Duration debounce, Notify notify)
    : log_(std::move(log)), debounce_(debounce), notify_(std::move(notify)) {
  auto in = Inotify::New();
  if (!in.ok()) {
    log_.Info("git directory watcher unavailable, polling only", {{"err", in.error()}});
    return;
  }
  sys_ = std::move(*in);
}

void Watcher::Watch(const std::string& key, const std::string& folder) {
  std::lock_guard lock(mu_);
  if (!sys_) return;
  auto it = dirs_.find(key);
  if (it != dirs_.end() && it->second == folder) return;
  if (it != dirs_.end()) {
    sys_->Remove(key);
    dirs_.erase(it);
  }
  if (errs::Error err = sys_->Add(key, folder)) {
    log_.Debug("watch git directory", {{"dir", folder}, {"err", err}});
    return;
  }
  dirs_[key] = folder;
}

void Watcher::Forget(const std::string& key) {
  std::lock_guard lock(mu_);
  if (sys_) sys_->Remove(key);
  dirs_.erase(key);
  changed_.erase(key);
}

void Watcher::Run(const ctx::Context& ctx) {
  Inotify* in = nullptr;
  {
    std::lock_guard lock(mu_);
    in = sys_.get();
  }
  if (!in) return;
  ctx::Registration interrupt = ctx::AfterFunc(ctx, [in] { in->Interrupt(); });
  const clock::Duration slice = std::min<clock::Duration>(debounce_ / 4, std::chrono::milliseconds(250));

  while (!ctx.Done()) {
    bool pending;
    {
      std::lock_guard lock(mu_);
      pending = !changed_.empty();
    }
    // Nothing pending: sleep until the kernel or ctx says something.
    auto changes = in->Wait(pending ? std::optional(slice) : std::nullopt);
    if (!changes.ok()) {
      log_.Warn("git directory watcher stopped, polling only", {{"err", changes.error()}});
      break;
    }

    const Clock::time_point now = Clock::now();
    std::vector<std::string> due;
    {
      std::lock_guard lock(mu_);
      for (const Change& c : *changes) {
        if (!dirs_.contains(c.key)) continue;
        auto [span, fresh] = changed_.try_emplace(c.key, Span{now, now});
        if (!fresh) span->second.last = now;
        if (c.gone) {
          // Its pending change is still notified; the caller watches the
          // folder anew on its next Watch.
          in->Remove(c.key);
          dirs_.erase(c.key);
        }
      }
      for (auto it = changed_.begin(); it != changed_.end();) {
        if (now - it->second.last >= debounce_ || now - it->second.first >= 4 * debounce_) {
          due.push_back(it->first);
          it = changed_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const std::string& key : due) notify_(key);
  }

  interrupt.Stop();
  std::lock_guard lock(mu_);
  // From here on Watch and Forget only keep their books.
  sys_.reset();
  dirs_.clear();
  changed_.clear();
}

}  // namespace corvane::gitwatch
