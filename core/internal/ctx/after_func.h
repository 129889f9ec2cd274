// AfterFunc: run a function once a context ends.
//
//   ctx::Registration stop_reader = ctx::AfterFunc(call, [&conn] { conn.Shutdown(); });
//
// The function runs once, on a shared callback thread, never on the thread
// that ends the context and never under a lock of any context, so it may
// cancel contexts, including this one. When the context has already ended
// it is queued at once. Functions run one after another: keep them short
// and do not block in them.
#ifndef CORVANE_CTX_AFTER_FUNC_H_
#define CORVANE_CTX_AFTER_FUNC_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "core/internal/ctx/context.h"

namespace corvane::ctx {

// Unregisters its function when stopped or destroyed. Stopping does not
// wait for a function that has already started: whatever the function uses
// must outlive its run, not only the Registration.
class Registration {
 public:
  Registration() = default;
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { Stop(); }

  // True when this call kept the function from running; false when it has
  // already been started (or queued to start), or was stopped before.
  bool Stop();

 private:
  friend Registration AfterFunc(const Context& ctx, std::function<void()> f);
  Registration(std::shared_ptr<detail::State> state, uint64_t id) : state_(std::move(state)), id_(id) {}

  std::shared_ptr<detail::State> state_;
  uint64_t id_ = 0;
};

Registration AfterFunc(const Context& ctx, std::function<void()> f);

}  // namespace corvane::ctx

#endif  // CORVANE_CTX_AFTER_FUNC_H_
