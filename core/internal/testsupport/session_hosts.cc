/*
 * Finds the processes that listen on .ctl sockets below a folder, asks them to end with SIGTERM,
 * and reports and kills those that outlast the limit. FindHosts holds a pidfd for each, and
 * signals and waits go through it, so a pid reused later is not hit. WaitEnded drops ended hosts
 * from the vector, so what is left after the first wait is what did not stop in time.
 */
#include "core/internal/testsupport/session_hosts.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/internal/sys/fd.h"
#include "core/internal/unixsock/dial.h"

namespace corvane::testsupport {

namespace {

namespace fs = std::filesystem;

struct Host {
  std::string socket;
  pid_t pid;
  sys::Fd pidfd;
};

// The process that listens on the socket at path, or -1 when none does.
pid_t Listener(const std::string& path) {
  auto conn = unixsock::Dial(path);
  if (!conn.ok()) return -1;
  ucred cred{};
  socklen_t len = sizeof cred;
  // For a Unix socket the kernel gives the credentials the peer had when it called listen, hence
  // the listener's pid.
  if (getsockopt(conn->get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return cred.pid;
}

std::vector<Host> FindHosts(const std::string& dir) {
  std::vector<Host> hosts;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // symlink_status does not follow links, so a link to a socket is passed over.
    if (it->path().extension() != ".ctl" || it->symlink_status(type_ec).type() != fs::file_type::socket) continue;
    pid_t pid = Listener(it->path());
    // A pid of 0 stands for a peer outside this pid namespace. The test's own sockets are skipped,
    // or it would signal itself.
    if (pid <= 0 || pid == getpid()) continue;
    sys::Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd) hosts.push_back(Host{it->path(), pid, std::move(pidfd)});
  }
  return hosts;
}

void Signal(const Host& h, int signo) { (void)syscall(SYS_pidfd_send_signal, h.pidfd.get(), signo, nullptr, 0); }

// Waits until every host has ended or deadline has passed; drops those
// that ended.
void WaitEnded(std::vector<Host>& hosts, std::chrono::steady_clock::time_point deadline) {
  while (!hosts.empty()) {
    std::vector<pollfd> fds;
    for (const Host& h : hosts) fds.push_back(pollfd{h.pidfd.get(), POLLIN, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Past the deadline the timeout is 0, which still looks once at who has ended.
    int n = poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::vector<Host> running;
    for (size_t i = 0; i < hosts.size(); ++i) {
      // A pidfd reports an event once its process has ended; fds and hosts share their order, so i
      // fits both.
      if (fds[i].revents == 0) running.push_back(std::move(hosts[i]));
    }
    hosts = std::move(running);
  }
}

}  // namespace

size_t EndSessionHosts(const std::string& dir, clock::Duration limit) {
  std::vector<Host> hosts = FindHosts(dir);
  size_t found = hosts.size();
  for (const Host& h : hosts) Signal(h, SIGTERM);
  WaitEnded(hosts, std::chrono::steady_clock::now() + limit);
  for (const Host& h : hosts) {
    ADD_FAILURE() << "session host " << h.pid << " of " << h.socket << " still running after "
                  << clock::FormatDuration(limit);
    Signal(h, SIGKILL);
  }
  // SIGKILL takes effect after the call returns, so this waits again, with a fresh limit.
  WaitEnded(hosts, std::chrono::steady_clock::now() + limit);
  return found;
}

}  // namespace corvane::testsupport
