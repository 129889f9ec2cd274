// TimerService: the thread that ends contexts when their deadlines pass.
//
// Whoever needs deadlines to act on their own (run AfterFunc functions,
// interrupt work nobody is looking at) creates a service, starts it, and
// hangs the contexts beneath one that carries it:
//
//   ctx::TimerService timers;
//   if (auto err = timers.Start()) return err;
//   ctx::Context root = ctx::WithTimerService(ctx::Background(), timers);
//   auto [call, cancel] = ctx::WithTimeout(root, std::chrono::seconds(5));
//
// Every deadline at or beneath root is then ended by the service's thread,
// which runs the context's AfterFunc functions. Stop (and the destructor)
// joins the thread; deadlines still pending are then only seen lazily, as
// without a service.
#ifndef CORVANE_CTX_TIMER_SERVICE_H_
#define CORVANE_CTX_TIMER_SERVICE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/after_func.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"

namespace corvane::ctx {

namespace detail {
class TimerCore;
}  // namespace detail

class TimerService {
 public:
  TimerService();
  ~TimerService() { Stop(); }
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  // Starts the thread. An error when it cannot be started (thread limit);
  // the service then enforces nothing, and contexts fall back to lazy
  // deadlines.
  errs::Error Start();
  // Ends and joins the thread. Idempotent; never call it from a function
  // the service runs.
  void Stop();

  // Runs f once, d from now, on the service's thread, unless the returned
  // registration is stopped first (Stop waits for a run in progress).
  Registration After(clock::Duration d, std::function<void()> f);

  // Diagnostics: deadlines waiting.
  size_t Pending() const;

 private:
  friend Context WithTimerService(const Context& parent, TimerService& timers);

  std::shared_ptr<detail::TimerCore> core_;
  std::thread thread_;
};

// A child of parent (ending with it) under which deadlines are enforced by
// timers. The service must outlive its active use; a stopped service is
// harmless.
Context WithTimerService(const Context& parent, TimerService& timers);

}  // namespace corvane::ctx

#endif  // CORVANE_CTX_TIMER_SERVICE_H_
