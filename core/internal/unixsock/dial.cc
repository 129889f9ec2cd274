/*
 * Turns a checked path into a connected Unix stream socket, and reads the errno of a failed
 * connect to tell a listener that is gone from one that is merely busy.
 */
#include "core/internal/unixsock/dial.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"
#include "core/internal/unixsock/address.h"

namespace corvane::unixsock {

errs::Result<sys::Fd> Dial(const std::string& path, bool non_blocking) {
  if (errs::Error err = CheckPath(path)) return err;
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // CheckPath admits at most 107 bytes, so one zero from the memset stays behind the name as its
  // terminator.
  std::memcpy(addr.sun_path, path.data(), path.size());
  sys::Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0), 0));
  if (!s) return sys::Errno("dial unix " + path, errno);
  int rc = sys::RetryEINTR([&] { return connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr); });
  if (rc != 0) return sys::Errno("dial unix " + path, errno);
  return s;
}

bool NoListener(const std::string& path) {
  // Non-blocking: a listener with a full backlog answers EAGAIN at once
  // instead of holding the caller.
  auto s = Dial(path, /*non_blocking=*/true);
  if (s.ok()) return false;
  int e = sys::ErrnoOf(s.error());
  // ECONNREFUSED covers a socket file left without a listener.
  return e == ECONNREFUSED || e == ENOENT;
}

}  // namespace corvane::unixsock
