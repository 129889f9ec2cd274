// SignalContext: a context that ends when the process is asked to stop.
//
//   sig::SignalContext stop(parent, {SIGTERM, SIGINT, SIGHUP});
//   Run(stop.ctx());
//
// While it lives the signals no longer end the process: each one ends the
// context instead. The signals arrive through a SignalPipe (signal_pipe.h),
// the one way signals are taken in this tree; for a program with no loop
// of its own, one thread of the SignalContext's waits on that pipe and
// cancels, and is joined when the SignalContext is destroyed. Destroying it
// puts the previous handling of the signals back and ends the context.
// Should the pipe not open, the signals keep their usual effect.
//
// A program with its own loop::Loop watches a SignalPipe there instead.
#ifndef CORVANE_SIG_SIGNAL_CONTEXT_H_
#define CORVANE_SIG_SIGNAL_CONTEXT_H_

#include <signal.h>

#include <initializer_list>
#include <thread>

#include "core/internal/ctx/context.h"
#include "core/internal/sig/signal_pipe.h"
#include "core/internal/sys/wakeup.h"

namespace corvane::sig {

class SignalContext {
 public:
  SignalContext(const ctx::Context& parent, std::initializer_list<int> signals);
  ~SignalContext();
  SignalContext(const SignalContext&) = delete;
  SignalContext& operator=(const SignalContext&) = delete;

  const ctx::Context& ctx() const { return ctx_; }

 private:
  ctx::Context ctx_;
  ctx::CancelFunc cancel_;
  SignalPipe pipe_;
  sys::Wakeup stop_;  // tells the thread this object is going away
  std::thread thread_;
};

}  // namespace corvane::sig

#endif  // CORVANE_SIG_SIGNAL_CONTEXT_H_
