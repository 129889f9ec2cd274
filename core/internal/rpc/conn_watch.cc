#include "core/internal/rpc/conn_watch.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <vector>

#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::rpc {

namespace {

// Without a wake-up descriptor the thread cannot be woken, so it looks again this
// often instead.
constexpr int kFallbackPollMillis = 100;

}  // namespace

ConnWatch::ConnWatch(std::function<void(uint64_t)> closed)
    : closed_(std::move(closed)) {
  if (auto wake = sys::Wakeup::Make(); wake.ok()) wake_ = std::move(*wake);
  state_.last_change = std::chrono::steady_clock::now();
  thread_ = std::thread([this] { Loop(); });
}

ConnWatch::~ConnWatch() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  Wake();
  thread_.join();
}

errs::Error ConnWatch::Add(int conn, uint64_t number) {
  sys::Fd dup(fcntl(conn, F_DUPFD_CLOEXEC, 0));
  if (!dup) return sys::Errno("watch connection", errno);
  {
    std::lock_guard lock(mu_);
    conns_[number] = std::move(dup);
    state_.open++;
    state_.last_change = std::chrono::steady_clock::now();
  }
  Wake();
  return {};
}

ConnectionState ConnWatch::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

void ConnWatch::Wake() {
  if (wake_.fd() >= 0) wake_.Wake();
}

void ConnWatch::Loop() {
  std::vector<pollfd> fds;
  std::vector<uint64_t> numbers;
  for (;;) {
    fds.clear();
    numbers.clear();
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      fds.push_back({wake_.fd(), POLLIN, 0});
      for (const auto& [number, fd] : conns_) {
        // Only the hang-up: asking for POLLIN would wake the thread for
        // every request that gRPC has not read yet.
        fds.push_back({fd.get(), POLLRDHUP, 0});
        numbers.push_back(number);
      }
    }
    // Only this thread removes descriptors, so those polled stay open.
    int timeout = wake_.fd() >= 0 ? -1 : kFallbackPollMillis;
    int n = sys::RetryEINTR([&] { return poll(fds.data(), fds.size(), timeout); });
    if (n < 0) return;  // only a programming error gets here
    if (fds[0].revents != 0) wake_.Clear();

    std::vector<uint64_t> ended;
    for (size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0) ended.push_back(numbers[i - 1]);
    }
    if (ended.empty()) continue;
    {
      std::lock_guard lock(mu_);
      for (uint64_t number : ended) {
        if (conns_.erase(number) == 0) continue;
        state_.open--;
        state_.last_change = std::chrono::steady_clock::now();
      }
    }
    if (closed_) {
      for (uint64_t number : ended) closed_(number);
    }
  }
}

}  // namespace corvane::rpc
