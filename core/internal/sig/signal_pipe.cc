#include "core/internal/sig/signal_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::sig {

namespace {

// The write end for the handler; -1 when no SignalPipe is open.
std::atomic<int> g_pipe{-1};

void OnSignal(int signo) {
  int saved = errno;  // the handler must leave errno as it found it
  int fd = g_pipe.load();
  if (fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

errs::Error SignalPipe::Open() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return sys::Errno("signal pipe", errno);
  read_.reset(fds[0]);
  write_.reset(fds[1]);
  int none = -1;
  if (!g_pipe.compare_exchange_strong(none, write_.get())) {
    read_.reset();
    write_.reset();
    return errs::New("signal pipe: another one is open");
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int signo : signals_) {
    struct sigaction old {};
    if (sigaction(signo, &sa, &old) != 0) {
      errs::Error err = sys::Errno("sigaction " + std::to_string(signo), errno);
      Close();
      return err;
    }
    previous_.emplace_back(signo, old);
  }
  return {};
}

void SignalPipe::Close() {
  for (const auto& [signo, old] : previous_) sigaction(signo, &old, nullptr);
  previous_.clear();
  if (write_) {
    int mine = write_.get();
    g_pipe.compare_exchange_strong(mine, -1);
  }
  write_.reset();
  read_.reset();
}

std::vector<int> SignalPipe::Take() {
  std::vector<int> out;
  unsigned char buf[64];
  while (read_) {
    auto n = sys::ReadSome(read_.get(), reinterpret_cast<char*>(buf), sizeof buf);
    if (!n.ok() || *n == 0) break;
    out.insert(out.end(), buf, buf + *n);
  }
  return out;
}

}  // namespace corvane::sig
