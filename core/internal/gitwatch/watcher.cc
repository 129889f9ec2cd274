/*
 * Turns the kernel's change events into one notify_ call per key and burst. On the loop's thread
 * OnReadable drains the queue into changed_, Arm sets a single timer for the earliest deadline,
 * and OnTimer takes out the keys that are due, notifies them and arms again. mu_ guards sys_,
 * dirs_ and changed_, which Watch and Forget also touch from other threads. A failing queue ends
 * in Quit, after which sys_ is null and Watch does nothing.
 */
#include "core/internal/gitwatch/watcher.h"

#include <algorithm>
#include <vector>

#include "core/internal/loop/task_loop.h"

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

Watcher::~Watcher() { Stop(); }

void Watcher::Watch(const std::string& key, const std::string& folder) {
  std::lock_guard lock(mu_);
  if (!sys_) return;
  auto it = dirs_.find(key);
  if (it != dirs_.end() && it->second == folder) return;
  if (it != dirs_.end()) {
    sys_->Remove(key);
    dirs_.erase(it);
  }
  // A failed key stays out of dirs_, so the next Watch with the same folder tries again.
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

void Watcher::Start(loop::TaskLoop& tasks) {
  {
    std::lock_guard lock(mu_);
    if (!sys_ || tasks_ != nullptr) return;
  }
  tasks_ = &tasks;
  tasks.Post([this] {
    int fd;
    {
      std::lock_guard lock(mu_);
      if (!sys_) return;  // stopped meanwhile
      fd = sys_->fd();
    }
    if (errs::Error err = tasks_->loop().Watch(fd, loop::kReadable, [this](uint32_t) { OnReadable(); })) {
      log_.Warn("git directory watcher stopped, polling only", {{"err", err}});
      return Quit();
    }
    watched_ = true;
  });
}

void Watcher::Stop() {
  // Quit touches timer_ and watched_, so it has to run on the loop's thread.
  if (tasks_ != nullptr) tasks_->Call([this] { Quit(); });
  tasks_ = nullptr;
  // From here on Watch and Forget only keep their books.
  std::lock_guard lock(mu_);
  // Needed for a watcher that was never started, where no Quit has run.
  sys_.reset();
  dirs_.clear();
  changed_.clear();
}

void Watcher::Quit() {
  if (timer_ != 0) tasks_->loop().Cancel(timer_);
  timer_ = 0;
  std::lock_guard lock(mu_);
  // Must come before the reset, as the descriptor is read from sys_.
  if (watched_ && sys_) tasks_->loop().Unwatch(sys_->fd());
  watched_ = false;
  sys_.reset();
  dirs_.clear();
  changed_.clear();
}

void Watcher::OnReadable() {
  const Clock::time_point now = Clock::now();
  // Carried out of the locked block because Quit takes mu_ itself.
  errs::Error failed;
  {
    std::lock_guard lock(mu_);
    if (!sys_) return;
    auto changes = sys_->Read();
    if (!changes.ok()) {
      failed = changes.error();
    } else {
      for (const Change& c : *changes) {
        if (!dirs_.contains(c.key)) continue;
        auto [span, fresh] = changed_.try_emplace(c.key, Span{now, now});
        if (!fresh) span->second.last = now;
        if (c.gone) {
          // Its pending change is still notified; the caller watches the
          // folder anew on its next Watch.
          sys_->Remove(c.key);
          // Otherwise a Watch with the same folder would be taken for a repeat and return early.
          dirs_.erase(c.key);
        }
      }
    }
  }
  if (failed) {
    log_.Warn("git directory watcher stopped, polling only", {{"err", failed}});
    return Quit();
  }
  Arm();
}

// The timer for the key due first; none while nothing is pending.
void Watcher::Arm() {
  Clock::time_point due = Clock::time_point::max();
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, span] : changed_) {
      // With a debounce of 1 s, a burst from 0 s whose last change came at 3.5 s is due at 4 s,
      // not 4.5 s.
      due = std::min({due, span.last + debounce_, span.first + 4 * debounce_});
    }
  }
  if (timer_ != 0) tasks_->loop().Cancel(timer_);
  timer_ = 0;
  if (due == Clock::time_point::max()) return;
  timer_ = tasks_->loop().After(std::chrono::duration_cast<clock::Duration>(due - Clock::now()), [this] {
    timer_ = 0;
    OnTimer();
  });
}

void Watcher::OnTimer() {
  const Clock::time_point now = Clock::now();
  std::vector<std::string> due;
  {
    std::lock_guard lock(mu_);
    for (auto it = changed_.begin(); it != changed_.end();) {
      // Same limits as in Arm; a key not yet due stays and is armed for again.
      if (now - it->second.last >= debounce_ || now - it->second.first >= 4 * debounce_) {
        due.push_back(it->first);
        it = changed_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Runs on a copy and without mu_, since notify_ may call Watch or Forget, which take it.
  for (const std::string& key : due) notify_(key);
  Arm();
}

}  // namespace corvane::gitwatch
