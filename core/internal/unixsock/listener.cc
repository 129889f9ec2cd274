/*
 * Opens a listening socket at a path after finding out whether a live process already serves it.
 * Listen first runs CheckExisting, which connects as a client and unlinks the file only when that
 * connection is refused or the file has vanished; then it binds, listens and narrows the file's
 * mode. Accept polls the socket together with a wake-up that Close triggers, while AcceptNow goes
 * straight to the non-blocking socket.
 */
#include "core/internal/unixsock/listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::unixsock {

namespace {

constexpr int kProbeTimeoutSeconds = 1;

bool Address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The strict bound keeps a terminating zero after the name. An empty path is refused too: on
  // Linux a name that starts with a zero byte is an abstract address, not a file.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// Connects to path as a client: 0 when a listener answered, else the errno.
int Probe(const std::string& path) {
  sockaddr_un addr;
  if (!Address(path, addr)) return ENAMETOOLONG;
  sys::Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return errno;
  // A listener whose backlog is full makes connect wait; the send time-out
  // bounds that wait.
  timeval tv{kProbeTimeoutSeconds, 0};
  if (setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return errno;
  int rc = sys::RetryEINTR([&] { return connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr); });
  return rc == 0 ? 0 : errno;
}

// Clears the way for a new socket at path.
errs::Error CheckExisting(const std::string& path) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link to a socket is refused below as not a socket.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return errs::Errorf("unixsock: {}", sys::Errno("lstat " + path, errno));
  }
  if (!S_ISSOCK(st.st_mode)) return errs::Errorf("unixsock: {} exists and is not a socket", path);

  // A full backlog that outlasts the send time-out ends in EAGAIN and so takes the default branch:
  // the file is kept, because its owner may be alive.
  switch (int err = Probe(path)) {
    case 0:
      return errs::Errorf("unixsock: a process is already running on {}", path);
    case ECONNREFUSED:
    case ENOENT:
      // ENOENT here means the file went away on its own, which is as good as removing it.
      if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        return errs::Errorf("unixsock: remove stale socket: {}", sys::Errno("remove " + path, errno));
      }
      return {};
    default:
      return errs::Errorf("unixsock: check existing socket: {}", sys::Errno("dial unix " + path, err));
  }
}

}  // namespace

errs::Result<Listener> Listen(const std::string& path) {
  if (errs::Error err = CheckExisting(path)) return err;

  auto fail = [&](std::string_view op, int err) {
    return errs::Errorf("unixsock: listen: {}", sys::Errno("listen unix " + path + ": " + std::string(op), err));
  };
  sockaddr_un addr;
  if (!Address(path, addr)) return fail("bind", ENAMETOOLONG);
  sys::Fd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!sock) return fail("socket", errno);
  if (bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail("bind", errno);
  if (listen(sock.get(), SOMAXCONN) != 0) return fail("listen", errno);
  auto wake = sys::Wakeup::Make();
  if (!wake.ok()) return errs::Errorf("unixsock: listen: listen unix {}: {}", path, wake.error());

  if (chmod(path.c_str(), 0600) != 0) return errs::Errorf("unixsock: {}", sys::Errno("chmod " + path, errno));
  return Listener(std::move(sock), std::move(*wake), path);
}

errs::Result<sys::Fd> Listener::Accept(int flags) {
  if (!sock_) return ErrClosed;
  for (;;) {
    pollfd fds[2] = {{wake_.fd(), POLLIN, 0}, {sock_.get(), POLLIN, 0}};
    if (sys::RetryEINTR([&] { return poll(fds, 2, -1); }) < 0) {
      return sys::Errno("accept unix " + path_ + ": poll", errno);
    }
    // Checked before the socket, so closing wins over a waiting connection. The wake-up is not
    // consumed here, which makes later calls return ErrClosed as well.
    if (fds[0].revents != 0) return ErrClosed;
    if (fds[1].revents == 0) continue;

    int fd = accept4(sock_.get(), nullptr, nullptr, flags | SOCK_CLOEXEC);
    if (fd >= 0) return sys::Fd(fd);
    // The listening socket is non-blocking, so a connection that went away
    // before we took it leaves nothing to wait on here.
    if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
    return sys::Errno("accept unix " + path_, errno);
  }
}

errs::Result<sys::Fd> Listener::AcceptNow(int flags) {
  if (!sock_) return ErrClosed;
  for (;;) {
    int fd = accept4(sock_.get(), nullptr, nullptr, flags | SOCK_CLOEXEC);
    if (fd >= 0) return sys::Fd(fd);
    if (errno == EINTR || errno == ECONNABORTED) continue;
    // An empty Fd in a successful result tells the event loop to go back to waiting.
    if (errno == EAGAIN) return sys::Fd();
    return sys::Errno("accept unix " + path_, errno);
  }
}

void Listener::Close() {
  if (!sock_) return;
  // Woken before the shutdown, because the shutdown ends the poll too, and accept4 would then fail
  // with EINVAL instead of giving ErrClosed.
  wake_.Wake();
  // A shut-down listening socket refuses new connections while it lives on.
  shutdown(sock_.get(), SHUT_RDWR);
}

}  // namespace corvane::unixsock
