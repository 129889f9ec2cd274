/*
 * Ties a function to a context's shared state through a nonzero id, which Stop hands back to
 * remove the function; id 0 means there is nothing to stop.
 */
#include "core/internal/ctx/after_func.h"

#include <utility>

#include "core/internal/ctx/state.h"

namespace corvane::ctx {

Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // Unregister the old function first: overwriting state_ and id_ would lose what is needed to
    // remove it.
    Stop();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

bool Registration::Stop() {
  // Both fields are emptied before RemoveCallback, so a repeated Stop returns false without
  // reaching the state.
  std::shared_ptr<detail::State> state = std::move(state_);
  uint64_t id = std::exchange(id_, 0);
  return state && id != 0 && state->RemoveCallback(id);
}

Registration AfterFunc(const Context& ctx, std::function<void()> f) {
  const auto& state = Access::StateOf(ctx);
  uint64_t id = state->AddCallback(std::move(f));
  if (id == 0) return Registration();
  return Registration(state, id);
}

}  // namespace corvane::ctx
