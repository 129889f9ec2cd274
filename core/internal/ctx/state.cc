#include "core/internal/ctx/state.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/internal/sys/error.h"

namespace corvane::ctx::detail {

namespace {

// Waits are cut into pieces no longer than this, which keeps far-off
// deadlines clear of clock arithmetic limits.
constexpr auto kMaxWait = std::chrono::hours(1);

// Arms the done descriptor (a timerfd) to fire at when, or at once.
void Arm(int fd, std::optional<SteadyTime> when) {
  itimerspec spec{};
  int flags = 0;
  if (when) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when->time_since_epoch()).count();
    if (ns <= 0) ns = 1;
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    flags = TFD_TIMER_ABSTIME;
  } else {
    spec.it_value.tv_nsec = 1;
  }
  timerfd_settime(fd, flags, &spec, nullptr);
}

}  // namespace

std::shared_ptr<State> State::NewUncancelable() { return std::make_shared<State>(false); }

std::shared_ptr<State> State::NewChild(const std::shared_ptr<State>& parent,
                                       std::optional<SteadyTime> deadline,
                                       std::shared_ptr<TimerCore> timers) {
  auto child = std::make_shared<State>(true);
  std::optional<SteadyTime> inherited = parent->deadline_;
  bool own_deadline = deadline && (!inherited || *deadline < *inherited);
  child->deadline_ = own_deadline ? deadline : inherited;
  child->timers_ = timers ? std::move(timers) : parent->timers_;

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
      child->Cancel(parent->Err(), parent->Cause());
      return child;
    }
  }

  if (!child->deadline_) return child;
  if (*child->deadline_ <= std::chrono::steady_clock::now()) {
    child->Cancel(ErrDeadlineExceeded, errs::Error());
    return child;
  }
  // The parent's timers already watch an inherited deadline.
  bool watched = !own_deadline && child->timers_ == parent->timers_;
  if (!watched) StartTimer(child, *child->deadline_);
  return child;
}

void State::StartTimer(const std::shared_ptr<State>& state, SteadyTime when) {
  if (!state->timers_) return;
  TimerKey key = state->timers_->Add(state, when);
  bool already_done;
  {
    // The parent may have ended the state in the meantime.
    std::lock_guard lock(state->mu_);
    already_done = state->done_.load();
    if (!already_done) state->timer_ = key;
  }
  if (already_done) state->timers_->Remove(key);
}

State::~State() {
  // Only reached without Cancel having run: a state that was simply let go.
  // Its parent and the timer hold it weakly and cannot reach it any more.
  if (parent_) parent_->RemoveChild(this);
  if (timer_) timers_->Remove(*timer_);
  if (done_fd_ >= 0) close(done_fd_);
}

errs::Error State::Err() const {
  if (done_.load(std::memory_order_acquire)) return err_;
  return DeadlinePassed() ? ErrDeadlineExceeded : errs::Error();
}

errs::Error State::Cause() const {
  if (done_.load(std::memory_order_acquire)) return cause_;
  return DeadlinePassed() ? ErrDeadlineExceeded : errs::Error();
}

void State::Cancel(const errs::Error& err, const errs::Error& cause) {
  if (!cancelable_) return;
  std::unordered_map<State*, std::weak_ptr<State>> children;
  std::shared_ptr<State> parent;
  std::optional<TimerKey> timer;
  {
    std::lock_guard lock(mu_);
    if (done_.load()) return;
    if (DeadlinePassed()) {
      // The deadline ended the state first, even if nobody had looked.
      err_ = cause_ = ErrDeadlineExceeded;
    } else {
      err_ = err;
      cause_ = cause.ok() ? err : cause;
    }
    done_.store(true, std::memory_order_release);
    children.swap(children_);
    parent.swap(parent_);
    timer.swap(timer_);
    if (done_fd_ >= 0) Arm(done_fd_, std::nullopt);
  }
  cv_.notify_all();
  if (timer) timers_->Remove(*timer);
  if (parent) parent->RemoveChild(this);
  for (auto& [ptr, weak] : children) {
    if (std::shared_ptr<State> child = weak.lock()) child->Cancel(err_, cause_);
  }
  RunCallbacks();
}

void State::RunCallbacks() {
  std::unique_lock lock(mu_);
  while (!callbacks_.empty()) {
    auto first = callbacks_.begin();
    uint64_t id = first->first;
    std::function<void()> f = std::move(first->second);
    callbacks_.erase(first);
    running_ = id;
    running_on_ = std::this_thread::get_id();
    lock.unlock();
    f();
    f = nullptr;  // release captures before taking the lock again
    lock.lock();
    running_ = 0;
    cv_.notify_all();
  }
}

void State::RemoveChild(State* child) {
  std::lock_guard lock(mu_);
  children_.erase(child);
}

void State::Wait() {
  while (!WaitUntil(std::chrono::steady_clock::now() + kMaxWait)) {
  }
}

bool State::WaitUntil(SteadyTime until) {
  if (deadline_ && *deadline_ < until) until = *deadline_;
  SteadyTime now = std::chrono::steady_clock::now();
  if (until > now + kMaxWait) until = now + kMaxWait;
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, until, [this] { return done_.load(); });
  return Done();
}

errs::Result<int> State::DoneFd() {
  std::lock_guard lock(mu_);
  if (done_fd_ < 0) {
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) return sys::Errno("context done descriptor", errno);
    if (done_.load()) {
      Arm(fd, std::nullopt);
    } else if (deadline_) {
      Arm(fd, deadline_);
    }
    done_fd_ = fd;
  }
  return done_fd_;
}

size_t State::LiveChildren() const {
  std::lock_guard lock(mu_);
  return children_.size();
}

uint64_t State::AddCallback(std::function<void()> f) {
  {
    std::lock_guard lock(mu_);
    if (!done_.load() && !DeadlinePassed()) {
      uint64_t id = next_callback_++;
      callbacks_.emplace(id, std::move(f));
      return id;
    }
  }
  // A deadline that passed unseen ends the state now, so its other
  // functions run too.
  Cancel(ErrDeadlineExceeded, errs::Error());
  f();
  return 0;
}

bool State::RemoveCallback(uint64_t id) {
  std::function<void()> removed;  // destroyed after the lock is released
  std::unique_lock lock(mu_);
  auto it = callbacks_.find(id);
  if (it != callbacks_.end()) {
    removed = std::move(it->second);
    callbacks_.erase(it);
    lock.unlock();
    return true;
  }
  // A function stopping its own registration must not wait for itself.
  if (running_on_ != std::this_thread::get_id()) {
    cv_.wait(lock, [&] { return running_ != id; });
  }
  return false;
}

}  // namespace corvane::ctx::detail
