#include "core/internal/sig/signal_context.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/internal/sys/io.h"

namespace corvane::sig {

namespace {

// The write end of the pipe, for the handler; -1 when none is installed.
std::atomic<int> g_signal_pipe{-1};

void OnSignal(int signo) {
  int saved = errno;  // the handler must leave errno as it found it
  int fd = g_signal_pipe.load();
  if (fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

SignalContext::SignalContext(const ctx::Context& parent, std::initializer_list<int> signals) {
  auto [c, cancel] = ctx::WithCancel(parent);
  ctx_ = c;
  cancel_ = cancel;

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;  // the signals keep their usual effect
  read_.reset(fds[0]);
  // Never blocks the handler: a full pipe already holds a signal.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  g_signal_pipe.store(fds[1]);

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int signo : signals) {
    struct sigaction old {};
    if (sigaction(signo, &sa, &old) == 0) previous_.emplace_back(signo, old);
  }

  thread_ = std::thread([this] {
    for (;;) {
      char byte;
      auto n = sys::ReadSome(read_.get(), &byte, 1);
      if (!n.ok() || *n == 0 || byte == 0) return;  // 0: this object is going away
      cancel_();
    }
  });
}

SignalContext::~SignalContext() {
  for (const auto& [signo, old] : previous_) sigaction(signo, &old, nullptr);
  int fd = g_signal_pipe.exchange(-1);
  if (fd >= 0) {
    unsigned char stop = 0;
    while (write(fd, &stop, 1) < 0 && errno == EAGAIN) {
      // A pipe full of signals drains as the thread reads it.
    }
  }
  if (thread_.joinable()) thread_.join();
  if (fd >= 0) close(fd);
  cancel_();
}

}  // namespace corvane::sig
