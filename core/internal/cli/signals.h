// signalContext: a context that ends when the process is asked to stop.
//
//   signalContext stop(inv.ctx, {SIGTERM, SIGINT, SIGHUP});
//   Run(stop.ctx());
//
// While it lives the signals no longer end the process: each one ends the
// context instead. Only one may exist at a time.
#ifndef CORVANE_CLI_SIGNALS_H_
#define CORVANE_CLI_SIGNALS_H_

#include <signal.h>

#include <initializer_list>
#include <thread>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/sys/fd.h"

namespace corvane::cli {

class signalContext {
 public:
  signalContext(const ctx::Context& parent, std::initializer_list<int> signals);
  // Puts the previous handling of the signals back.
  ~signalContext();
  signalContext(const signalContext&) = delete;
  signalContext& operator=(const signalContext&) = delete;

  const ctx::Context& ctx() const { return ctx_; }

 private:
  ctx::Context ctx_;
  ctx::CancelFunc cancel_;
  std::vector<std::pair<int, struct sigaction>> previous_;
  sys::Fd read_;  // the handler writes one byte per signal into the pipe
  std::thread thread_;
};

}  // namespace corvane::cli

#endif  // CORVANE_CLI_SIGNALS_H_
