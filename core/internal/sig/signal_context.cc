/*
 * One thread polls the signal pipe and a wakeup descriptor together, turning signals into
 * cancellation and the wakeup into its own exit.
 */
#include "core/internal/sig/signal_context.h"

#include <poll.h>

#include "core/internal/sys/io.h"

namespace corvane::sig {

SignalContext::SignalContext(const ctx::Context& parent, std::initializer_list<int> signals) : pipe_(signals) {
  auto [c, cancel] = ctx::WithCancel(parent);
  ctx_ = c;
  cancel_ = cancel;

  auto stop = sys::Wakeup::Make();
  if (!stop.ok() || pipe_.Open()) return;  // the signals keep their usual effect
  stop_ = std::move(*stop);
  thread_ = std::thread([this] {
    for (;;) {
      pollfd fds[2] = {{pipe_.fd(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
      // The wakeup is checked first, so signals arriving together with it stay unread.
      if (sys::RetryEINTR([&] { return poll(fds, 2, -1); }) < 0 || fds[1].revents != 0) return;
      if (!pipe_.Take().empty()) cancel_();
    }
  });
}

SignalContext::~SignalContext() {
  // Joining before the pipe closes keeps the thread from polling a closed descriptor.
  if (thread_.joinable()) {
    stop_.Wake();
    thread_.join();
  }
  pipe_.Close();
  cancel_();
}

}  // namespace corvane::sig
