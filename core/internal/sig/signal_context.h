// SignalContext: a context that ends when the process is asked to stop.
//
//   sig::SignalContext stop(parent, {SIGTERM, SIGINT, SIGHUP});
//   Run(stop.ctx());
//
// While it lives the signals no longer end the process: each one ends the
// context instead (a handler wakes one thread of the SignalContext's own,
// which cancels; the thread ends and is joined when the SignalContext is
// destroyed). Destroying it puts the previous handling of the signals back
// and ends the context. Only one may exist at a time.
//
// A program with its own loop::Loop handles signals there (AddSignal)
// instead.
#ifndef CORVANE_SIG_SIGNAL_CONTEXT_H_
#define CORVANE_SIG_SIGNAL_CONTEXT_H_

#include <signal.h>

#include <initializer_list>
#include <thread>
#include <utility>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/sys/fd.h"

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
  std::vector<std::pair<int, struct sigaction>> previous_;
  sys::Fd read_;  // the handler writes one byte per signal into the pipe
  std::thread thread_;
};

}  // namespace corvane::sig

#endif  // CORVANE_SIG_SIGNAL_CONTEXT_H_
