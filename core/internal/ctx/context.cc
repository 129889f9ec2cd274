/*
 * Implements the public handles as thin forwarders to a shared State, which holds the actual end,
 * cause, deadline and children. Each With function makes a child State under the parent's and
 * returns a context and a cancel function that share it. Timeouts and wall-clock deadlines are
 * first turned into steady-clock times, so one overload does the work for all three.
 */
#include "core/internal/ctx/context.h"

#include "core/internal/ctx/state.h"

namespace corvane::ctx {

namespace {

const std::shared_ptr<detail::State>& BackgroundState() {
  // Never destroyed, so handles to it stay valid during static destruction.
  static auto* state = new std::shared_ptr<detail::State>(detail::State::NewUncancelable());
  return *state;
}

// now + d, held below the clock's maximum. The steady clock counts up from
// boot, so a negative d cannot leave its range.
SteadyTime SteadyAfter(clock::Duration d) {
  SteadyTime now = std::chrono::steady_clock::now();
  // Compares with the room left instead of adding first, since now + d could overflow:
  // Duration::max() yields SteadyTime::max(), not a time in the past.
  if (d > SteadyTime::max() - now) return SteadyTime::max();
  return now + std::chrono::duration_cast<SteadyTime::duration>(d);
}

}  // namespace

Context::Context() : state_(BackgroundState()) {}

bool Context::Done() const { return state_->Done(); }

errs::Error Context::Err() const { return state_->Err(); }

std::optional<SteadyTime> Context::Deadline() const { return state_->Deadline(); }

void Context::Wait() const { state_->Wait(); }

bool Context::WaitFor(clock::Duration d) const {
  // Zero or negative waits become a plain check that does not block.
  if (d <= clock::Duration(0)) return Done();
  return state_->WaitUntil(SteadyAfter(d));
}

errs::Result<int> Context::DoneFd() const { return state_->DoneFd(); }

size_t Context::LiveChildren() const { return state_->LiveChildren(); }

void CancelFunc::operator()() const {
  // A default-constructed function has no state. The empty error means no cause of its own, so
  // Cause reports ErrCanceled.
  if (state_) state_->Cancel(ErrCanceled, errs::Error());
}

void CancelCauseFunc::operator()(errs::Error cause) const {
  if (state_) state_->Cancel(ErrCanceled, cause);
}

Context Background() { return Access::MakeContext(BackgroundState()); }

Cancelable WithCancel(const Context& parent) {
  // nullopt adds no deadline of its own; one set further up still applies.
  auto state = detail::State::NewChild(Access::StateOf(parent), std::nullopt);
  return {Access::MakeContext(state), Access::MakeCancel(state)};
}

CancelableCause WithCancelCause(const Context& parent) {
  auto state = detail::State::NewChild(Access::StateOf(parent), std::nullopt);
  return {Access::MakeContext(state), Access::MakeCancelCause(state)};
}

Cancelable WithDeadline(const Context& parent, SteadyTime deadline) {
  auto state = detail::State::NewChild(Access::StateOf(parent), deadline);
  return {Access::MakeContext(state), Access::MakeCancel(state)};
}

Cancelable WithDeadline(const Context& parent, clock::Time deadline) {
  // Only the time left is carried over: a deadline 10 minutes ahead on the wall clock becomes
  // steady now plus 10 minutes.
  return WithDeadline(parent, SteadyAfter(deadline.Sub(clock::Now())));
}

Cancelable WithTimeout(const Context& parent, clock::Duration timeout) {
  return WithDeadline(parent, SteadyAfter(timeout));
}

// The parent is ignored, so neither its end nor its deadline carries over.
Context WithoutCancel(const Context&) { return Background(); }

errs::Error Cause(const Context& ctx) { return Access::StateOf(ctx)->Cause(); }

}  // namespace corvane::ctx
