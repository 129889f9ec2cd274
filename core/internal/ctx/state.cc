#include "core/internal/ctx/state.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/internal/ctx/runner.h"

namespace corvane::ctx::detail {

namespace {

void Signal(int fd) {
  uint64_t one = 1;
  // Non-blocking, and the counter cannot fill up from one write per state.
  [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

}  // namespace

std::shared_ptr<State> State::NewUncancelable() { return std::make_shared<State>(false); }

std::shared_ptr<State> State::NewChild(const std::shared_ptr<State>& parent,
                                       std::optional<SteadyTime> deadline) {
  auto child = std::make_shared<State>(true);
  std::optional<SteadyTime> inherited = parent->deadline_;
  bool own_deadline = deadline && (!inherited || *deadline < *inherited);
  child->deadline_ = own_deadline ? deadline : inherited;

  if (parent->cancelable_) {
    bool parent_done = false;
    {
      std::lock_guard lock(parent->mu_);
      if (parent->Done()) {
        parent_done = true;
      } else {
        parent->children_.emplace(child.get(), child);
        child->parent_ = parent;
      }
    }
    if (parent_done) {
      child->Cancel(parent->err_, parent->cause_);
      return child;
    }
  }

  if (own_deadline) {
    if (*deadline <= std::chrono::steady_clock::now()) {
      child->Cancel(ErrDeadlineExceeded, errs::Error());
      return child;
    }
    TimerKey key = AddDeadline(child, *deadline);
    bool already_done;
    {
      // The parent may have ended the child in the meantime.
      std::lock_guard lock(child->mu_);
      already_done = child->Done();
      if (!already_done) child->timer_ = key;
    }
    if (already_done) RemoveDeadline(key);
  }
  return child;
}

State::~State() {
  // Only reached without Cancel having run: a state that was simply let go.
  // Its parent and the timer hold it weakly and cannot reach it any more.
  if (parent_) parent_->RemoveChild(this);
  if (timer_) RemoveDeadline(*timer_);
  if (event_fd_ >= 0) close(event_fd_);
}

void State::Cancel(const errs::Error& err, const errs::Error& cause) {
  if (!cancelable_) return;
  std::unordered_map<State*, std::weak_ptr<State>> children;
  std::vector<std::function<void()>> callbacks;
  std::shared_ptr<State> parent;
  std::optional<TimerKey> timer;
  {
    std::lock_guard lock(mu_);
    if (Done()) return;
    err_ = err;
    cause_ = cause.ok() ? err : cause;
    done_.store(true, std::memory_order_release);
    children.swap(children_);
    callbacks.reserve(callbacks_.size());
    for (auto& [id, f] : callbacks_) callbacks.push_back(std::move(f));
    callbacks_.clear();
    parent.swap(parent_);
    timer.swap(timer_);
    if (event_fd_ >= 0) Signal(event_fd_);
  }
  cv_.notify_all();
  if (timer) RemoveDeadline(*timer);
  if (parent) parent->RemoveChild(this);
  for (auto& [ptr, weak] : children) {
    if (std::shared_ptr<State> child = weak.lock()) child->Cancel(err_, cause_);
  }
  RunLater(std::move(callbacks));
}

void State::RemoveChild(State* child) {
  std::lock_guard lock(mu_);
  children_.erase(child);
}

void State::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return Done(); });
}

bool State::WaitUntil(SteadyTime until) {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, until, [this] { return Done(); });
}

errs::Result<int> State::DoneFd() {
  std::lock_guard lock(mu_);
  if (event_fd_ < 0) {
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return errs::Errorf("context done descriptor: {}", std::strerror(errno));
    if (Done()) Signal(fd);
    event_fd_ = fd;
  }
  return event_fd_;
}

size_t State::LiveChildren() const {
  std::lock_guard lock(mu_);
  return children_.size();
}

uint64_t State::AddCallback(std::function<void()> f) {
  {
    std::lock_guard lock(mu_);
    if (!Done()) {
      uint64_t id = next_callback_++;
      callbacks_.emplace(id, std::move(f));
      return id;
    }
  }
  std::vector<std::function<void()>> now;
  now.push_back(std::move(f));
  RunLater(std::move(now));
  return 0;
}

bool State::RemoveCallback(uint64_t id) {
  std::function<void()> removed;  // destroyed after the lock is released
  std::lock_guard lock(mu_);
  auto it = callbacks_.find(id);
  if (it == callbacks_.end()) return false;
  removed = std::move(it->second);
  callbacks_.erase(it);
  return true;
}

}  // namespace corvane::ctx::detail
