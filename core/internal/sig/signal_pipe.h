// SignalPipe: signals delivered as bytes on a pipe that an event loop
// watches, whichever thread the kernel picks to take them.
//
//   sig::SignalPipe signals({SIGWINCH, SIGTERM});
//   if (errs::Error err = signals.Open()) return err;
//   lp.Watch(signals.fd(), loop::kReadable, [&](uint32_t) {
//     for (int signo : signals.Take()) Handle(signo);
//   });
//
// This is the one way signals are taken in this tree. A process-wide
// handler writes each signal's number into every open pipe that takes it,
// so nothing has to block the signals: a signalfd would need them blocked
// in every thread, which a process running a library's threads (gRPC's in
// orvikd, a test runner's) cannot arrange, and children would inherit the
// mask. A pipe holds at least 4096 pending signals; more are dropped.
// Several may be open at once, for the same signals or others (up to 8);
// the handling found before the first pipe that takes a signal is put back
// when the last one is closed. Each pipe belongs to one thread.
#ifndef CORVANE_SIG_SIGNAL_PIPE_H_
#define CORVANE_SIG_SIGNAL_PIPE_H_

#include <signal.h>

#include <cstddef>
#include <initializer_list>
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

  // Makes the pipe and installs the handlers; open already, nothing.
  // Errors: "signal pipe: <reason>", "signal pipe: too many open",
  // "signal pipe: no signal <n>", "sigaction <n>: <reason>".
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
  void CloseLocked();

  std::vector<int> signals_;
  size_t held_ = 0;  // signals_[0, held_) have the handler installed for us
  int slot_ = -1;
  sys::Fd read_;
  sys::Fd write_;
};

}  // namespace corvane::sig

#endif  // CORVANE_SIG_SIGNAL_PIPE_H_
