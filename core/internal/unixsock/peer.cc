/*
 * Lets through connections whose peer has this process's user id. CheckPeer first establishes that
 * the descriptor is a Unix stream socket and then asks the kernel for the peer's credentials.
 * PeerListener loops over the Listener's accepts until one passes or the Listener has nothing to
 * give.
 */
#include "core/internal/unixsock/peer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/internal/sys/error.h"

namespace corvane::unixsock {

namespace {

bool GetInt(int fd, int option, int& value) {
  socklen_t len = sizeof value;
  return getsockopt(fd, SOL_SOCKET, option, &value, &len) == 0;
}

}  // namespace

errs::Error CheckPeer(int conn) {
  if (conn < 0) return sys::Errno("", EINVAL);
  struct stat st;
  if (fstat(conn, &st) != 0) return sys::Errno("", errno);
  int domain = 0;
  int type = 0;
  if (!S_ISSOCK(st.st_mode) || !GetInt(conn, SO_DOMAIN, domain) || !GetInt(conn, SO_TYPE, type) ||
      domain != AF_UNIX || type != SOCK_STREAM) {
    return errs::New("not a unix connection");
  }

  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return errs::Errorf("peer credentials: {}", sys::Errno("getsockopt", errno));
  }
  if (cred.uid != getuid()) return errs::Errorf("peer uid {}", cred.uid);
  return {};
}

errs::Result<sys::Fd> PeerListener::Accept(int flags) {
  for (;;) {
    auto conn = listener_.Accept(flags);
    if (!conn.ok()) return conn;
    errs::Error err = CheckPeer(conn->get());
    if (err.ok()) return conn;
    // conn goes out of scope after this, which closes the rejected connection before the next
    // accept.
    logger_.Warn("rejecting connection", {{"err", err}});
  }
}

errs::Result<sys::Fd> PeerListener::AcceptNow(int flags) {
  for (;;) {
    auto conn = listener_.AcceptNow(flags);
    // The empty Fd must leave here: CheckPeer would refuse it as EINVAL and the loop would spin.
    if (!conn.ok() || !*conn) return conn;
    errs::Error err = CheckPeer(conn->get());
    if (err.ok()) return conn;
    logger_.Warn("rejecting connection", {{"err", err}});
  }
}

}  // namespace corvane::unixsock
