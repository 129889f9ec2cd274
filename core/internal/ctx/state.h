// The shared state behind a Context. Internal to this package.
//
// Locking: each State has its own mutex and no code path holds two of them,
// or a State's mutex together with the timer's. Cancel takes what it needs
// under the lock and does the rest (children, parent, timer, callbacks)
// after releasing it.
#ifndef CORVANE_CTX_STATE_H_
#define CORVANE_CTX_STATE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/internal/ctx/context.h"
#include "core/internal/ctx/timer.h"

namespace corvane::ctx {

namespace detail {

class State {
 public:
  // A state that never ends (the background).
  static std::shared_ptr<State> NewUncancelable();
  // A child of parent, with its own deadline if given. Deadlines at or
  // beneath a state with timers are enforced by them; timers default to the
  // parent's.
  static std::shared_ptr<State> NewChild(const std::shared_ptr<State>& parent,
                                         std::optional<SteadyTime> deadline,
                                         std::shared_ptr<TimerCore> timers = nullptr);

  // Has the state's timers end it at when (a state without timers: no-op).
  static void StartTimer(const std::shared_ptr<State>& state, SteadyTime when);

  explicit State(bool cancelable) : cancelable_(cancelable) {}
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Ends this state and its descendants, then runs the callbacks on this
  // thread. A nil cause means err.
  void Cancel(const errs::Error& err, const errs::Error& cause);

  // Ended, or past the deadline (which may not have been acted on yet).
  bool Done() const { return done_.load(std::memory_order_acquire) || DeadlinePassed(); }
  errs::Error Err() const;
  errs::Error Cause() const;
  std::optional<SteadyTime> Deadline() const { return deadline_; }

  void Wait();
  bool WaitUntil(SteadyTime until);
  errs::Result<int> DoneFd();
  size_t LiveChildren() const;

  // Registers f to run once this state ends and returns its id, or runs f
  // at once and returns 0 when the state has already ended.
  uint64_t AddCallback(std::function<void()> f);
  // Whether f was still registered and is now removed. When f is running on
  // another thread, waits for it to return first.
  bool RemoveCallback(uint64_t id);

 private:
  bool DeadlinePassed() const {
    return deadline_ && std::chrono::steady_clock::now() >= *deadline_;
  }
  void RemoveChild(State* child);
  void RunCallbacks();

  const bool cancelable_;
  std::optional<SteadyTime> deadline_;  // set before the state is shared
  std::shared_ptr<TimerCore> timers_;   // likewise

  std::atomic<bool> done_{false};
  errs::Error err_;    // written once, before done_
  errs::Error cause_;  // likewise

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<State> parent_;  // while registered with a cancelable parent
  std::unordered_map<State*, std::weak_ptr<State>> children_;
  std::map<uint64_t, std::function<void()>> callbacks_;
  uint64_t next_callback_ = 1;
  uint64_t running_ = 0;  // the callback being run, 0: none
  std::thread::id running_on_;
  std::optional<TimerKey> timer_;
  int done_fd_ = -1;
};

}  // namespace detail

// Lets the package's own files reach the state behind the public handles.
struct Access {
  static const std::shared_ptr<detail::State>& StateOf(const Context& c) { return c.state_; }
  static Context MakeContext(std::shared_ptr<detail::State> s) { return Context(std::move(s)); }
  static CancelFunc MakeCancel(std::shared_ptr<detail::State> s) { return CancelFunc(std::move(s)); }
  static CancelCauseFunc MakeCancelCause(std::shared_ptr<detail::State> s) {
    return CancelCauseFunc(std::move(s));
  }
};

}  // namespace corvane::ctx

#endif  // CORVANE_CTX_STATE_H_
