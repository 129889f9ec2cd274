// Context: the end of a piece of work, shared by everything doing it.
//
// A Context tells whether the work should stop (Done, Err), why (Cause) and
// by when (Deadline), and lets a thread wait for the end (Wait, WaitFor,
// DoneFd). Contexts form a tree: ending a context ends all of its
// descendants, never its ancestors.
//
//   auto [call, cancel] = ctx::WithTimeout(parent, std::chrono::seconds(30));
//   while (!call.Done()) { ... }
//   cancel();
//
// Context is a cheap handle: copies share one state, and every operation is
// safe from any thread. No context starts a thread: a deadline is seen on
// time by Done, Err, Wait, WaitFor and DoneFd, and it ends the context
// actively (running AfterFunc functions, reaching children) only under a
// TimerService (see timer_service.h) or when a cancel function runs. A child stays registered with its parent only until
// it ends or the last handle to it (contexts, cancel functions,
// registrations) goes away, so a long-lived parent does not collect the
// children of finished work even when a cancel function is never called.
#ifndef CORVANE_CTX_CONTEXT_H_
#define CORVANE_CTX_CONTEXT_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "core/internal/clock/time.h"
#include "core/internal/errs/error.h"
#include "core/internal/errs/result.h"

namespace corvane::ctx {

inline const errs::Error ErrCanceled = errs::New("context canceled");
inline const errs::Error ErrDeadlineExceeded = errs::New("context deadline exceeded");

using SteadyTime = std::chrono::steady_clock::time_point;

namespace detail {
class State;
}  // namespace detail

class Context {
 public:
  // The background context: never done, no deadline.
  Context();

  // Whether the context has ended.
  bool Done() const;
  // Nil while live; ErrCanceled or ErrDeadlineExceeded once done.
  errs::Error Err() const;
  // The earliest deadline on the way to the root, if any.
  std::optional<SteadyTime> Deadline() const;

  // Blocks until the context is done (forever for the background context).
  void Wait() const;
  // Blocks for at most d; true when the context is done. An interruptible
  // sleep: `if (ctx.WaitFor(backoff)) return ctx.Err();`
  bool WaitFor(clock::Duration d) const;

  // A descriptor that polls readable (POLLIN) once the context is done or
  // its deadline has passed, for poll()-based loops. Made on first use, owned by the context and closed
  // with its last handle; never read from it or close it.
  errs::Result<int> DoneFd() const;

  // Diagnostics: the children currently registered with this context.
  size_t LiveChildren() const;

 private:
  friend struct Access;
  explicit Context(std::shared_ptr<detail::State> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::State> state_;
};

// Ends its context with ErrCanceled. Idempotent, callable from any thread;
// a default-constructed CancelFunc does nothing.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend struct Access;
  explicit CancelFunc(std::shared_ptr<detail::State> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::State> state_;
};

// Ends its context with ErrCanceled and records cause as the reason (nil
// cause: ErrCanceled). Only the first call counts.
class CancelCauseFunc {
 public:
  CancelCauseFunc() = default;
  void operator()(errs::Error cause) const;

 private:
  friend struct Access;
  explicit CancelCauseFunc(std::shared_ptr<detail::State> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::State> state_;
};

struct Cancelable {
  Context ctx;
  CancelFunc cancel;
};

struct CancelableCause {
  Context ctx;
  CancelCauseFunc cancel;
};

Context Background();

// A child that ends when cancel is called or the parent ends, whichever is
// first. A child of a context that has already ended is born done.
Cancelable WithCancel(const Context& parent);
CancelableCause WithCancelCause(const Context& parent);

// A child that also ends with ErrDeadlineExceeded at the deadline. A parent
// deadline that comes earlier stays in force.
Cancelable WithDeadline(const Context& parent, SteadyTime deadline);
// The wall-clock time is turned into a steady deadline now, so later clock
// changes do not move it.
Cancelable WithDeadline(const Context& parent, clock::Time deadline);
Cancelable WithTimeout(const Context& parent, clock::Duration timeout);

// A context that never ends and has no deadline, for work that must outlive
// the request that started it. Children of it can still be cancelled.
Context WithoutCancel(const Context& parent);

// Why ctx ended: the cause given to a CancelCauseFunc on the way to the
// root, else Err(). Nil while ctx is live.
errs::Error Cause(const Context& ctx);

}  // namespace corvane::ctx

#endif  // CORVANE_CTX_CONTEXT_H_
