// AfterFunc: run a function once a context ends.
//
//   ctx::Registration stop_reader = ctx::AfterFunc(call, [&conn] { conn.Shutdown(); });
//
// The function runs once, on the thread that ends the context (the caller
// of a cancel function, or a TimerService), after that thread has released
// every lock of the contexts, so it may cancel contexts, including this one.
// When the context has already ended (or its deadline has passed) it runs
// at once, before AfterFunc returns. Keep functions short, and do not end a
// context while holding a lock that one of its functions takes.
#ifndef CORVANE_CTX_AFTER_FUNC_H_
#define CORVANE_CTX_AFTER_FUNC_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "core/internal/ctx/context.h"

namespace corvane::ctx {

// Unregisters its function when stopped or destroyed. Like
// std::stop_callback, stopping waits for a run in progress on another
// thread to return, so the function may use whatever outlives the
// Registration; the function may stop its own Registration.
class Registration {
 public:
  Registration() = default;
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { Stop(); }

  // True when this call kept the function from running; false when it has
  // already run (or is running on this thread), or was stopped before.
  bool Stop();
  // Lets go of the function without waiting: it stays registered while the
  // context lives and may be running now. For a TimerService::After timer,
  // whose context only the registration holds, this drops the timer.
  void Forget() {
    state_.reset();
    id_ = 0;
  }

 private:
  friend Registration AfterFunc(const Context& ctx, std::function<void()> f);
  Registration(std::shared_ptr<detail::State> state, uint64_t id) : state_(std::move(state)), id_(id) {}

  std::shared_ptr<detail::State> state_;
  uint64_t id_ = 0;
};

Registration AfterFunc(const Context& ctx, std::function<void()> f);

}  // namespace corvane::ctx

#endif  // CORVANE_CTX_AFTER_FUNC_H_
