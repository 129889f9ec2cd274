// SignalPipe: signals delivered as bytes on a pipe that an event loop
// watches, whichever thread the kernel picks to take them.
//
//   sig::SignalPipe signals({SIGWINCH, SIGTERM});
//   if (errs::Error err = signals.Open()) return err;
//   lp.Watch(signals.fd(), loop::kReadable, [&](uint32_t) {
//     for (int signo : signals.Take()) Handle(signo);
//   });
//
// A loop's AddSignal (signalfd) needs the signals blocked in every thread;
// a process that already runs threads of a library (gRPC's, in orvik)
// cannot arrange that, so here a process-wide handler writes each signal's
// number into a pipe instead. The pipe holds at least 4096 pending
// signals; more are dropped. Destroying it (or Close) puts the previous
// handling back. Only one may be open at a time; it belongs to one thread.
#ifndef CORVANE_SIG_SIGNAL_PIPE_H_
#define CORVANE_SIG_SIGNAL_PIPE_H_

#include <signal.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "core/internal/errs/error.h"
#include "core/internal/sys/fd.h"

namespace corvane::sig {

class SignalPipe {
 public:
  explicit SignalPipe(std::initializer_list<int> signals) : signals_(signals) {}
  ~SignalPipe() { Close(); }
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // Makes the pipe and installs the handlers. Errors: "signal pipe: <reason>",
  // "signal pipe: another one is open", "sigaction <n>: <reason>".
  errs::Error Open();
  // Puts the previous handling back and closes the pipe; signals still
  // pending are dropped. Idempotent.
  void Close();

  // The read end, non-blocking; readable while signals are pending. -1
  // when not open.
  int fd() const { return read_.get(); }
  // The pending signals in order of arrival; empty when none.
  std::vector<int> Take();

 private:
  std::vector<int> signals_;
  std::vector<std::pair<int, struct sigaction>> previous_;
  sys::Fd read_;
  sys::Fd write_;
};

}  // namespace corvane::sig

#endif  // CORVANE_SIG_SIGNAL_PIPE_H_
