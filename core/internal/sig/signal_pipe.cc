#include "core/internal/sig/signal_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::sig {

namespace {

// The open pipes' write ends and the signals each takes, read by the
// handler without a lock.
struct Slot {
  std::atomic<int> fd{-1};
  std::atomic<uint64_t> signals{0};  // bit signo-1
};
constexpr int kSlots = 8;
Slot g_slots[kSlots];

// The handler is installed once per signal, however many pipes take it; the
// handling found before the first is put back after the last.
struct Installed {
  int pipes = 0;
  struct sigaction previous {};
};
std::mutex g_mu;
std::map<int, Installed> g_installed;  // under g_mu

uint64_t Bit(int signo) { return uint64_t{1} << (signo - 1); }

void OnSignal(int signo) {
  int saved = errno;  // the handler must leave errno as it found it
  unsigned char byte = static_cast<unsigned char>(signo);
  for (Slot& slot : g_slots) {
    if ((slot.signals.load() & Bit(signo)) == 0) continue;
    int fd = slot.fd.load();
    if (fd >= 0) {
      [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
    }
  }
  errno = saved;
}

// Takes one pipe's hold on signo off; the last puts the old handling back.
void Release(int signo) {
  auto it = g_installed.find(signo);
  if (it == g_installed.end() || --it->second.pipes > 0) return;
  sigaction(signo, &it->second.previous, nullptr);
  g_installed.erase(it);
}

}  // namespace

errs::Error SignalPipe::Open() {
  if (read_) return {};
  for (int signo : signals_) {
    if (signo < 1 || signo > 64) return errs::Errorf("signal pipe: no signal {}", signo);
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return sys::Errno("signal pipe", errno);
  read_.reset(fds[0]);
  write_.reset(fds[1]);

  std::lock_guard lock(g_mu);
  for (int i = 0; i < kSlots && slot_ < 0; i++) {
    if (g_slots[i].fd.load() == -1) slot_ = i;
  }
  if (slot_ < 0) {
    read_.reset();
    write_.reset();
    return errs::New("signal pipe: too many open");
  }
  uint64_t mask = 0;
  for (int signo : signals_) mask |= Bit(signo);
  g_slots[slot_].signals.store(mask);
  g_slots[slot_].fd.store(write_.get());

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < signals_.size(); i++) {
    int signo = signals_[i];
    Installed& in = g_installed[signo];
    if (in.pipes == 0 && sigaction(signo, &sa, &in.previous) != 0) {
      errs::Error err = sys::Errno("sigaction " + std::to_string(signo), errno);
      g_installed.erase(signo);
      // The ones installed so far are put back with the rest.
      held_ = i;
      CloseLocked();
      return err;
    }
    in.pipes++;
  }
  held_ = signals_.size();
  return {};
}

void SignalPipe::Close() {
  if (!read_ && slot_ < 0) return;
  std::lock_guard lock(g_mu);
  CloseLocked();
}

void SignalPipe::CloseLocked() {
  for (size_t i = 0; i < held_; i++) Release(signals_[i]);
  held_ = 0;
  if (slot_ >= 0) {
    g_slots[slot_].fd.store(-1);
    g_slots[slot_].signals.store(0);
    slot_ = -1;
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
