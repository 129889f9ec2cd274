// Peer checks: only processes of this process's own user may talk to it.
//
//   unixsock::PeerListener peers(std::move(*listener), logger);
//   auto conn = peers.Accept();   // only connections of the same user
#ifndef CORVANE_UNIXSOCK_PEER_H_
#define CORVANE_UNIXSOCK_PEER_H_

#include <string>

#include "core/internal/errs/result.h"
#include "core/internal/log/logger.h"
#include "core/internal/sys/fd.h"
#include "core/internal/unixsock/listener.h"

namespace corvane::unixsock {

// Nil when the process at the other end of the connected Unix stream socket
// conn runs as this process's real user. Errors:
//   not a unix connection          conn is another kind of descriptor
//   peer credentials: ...          the kernel would not tell
//   peer uid <uid>                 another user
// and the platform's error as it is for a descriptor that is not open.
errs::Error CheckPeer(int conn);

// A Listener whose Accept returns only connections that pass CheckPeer.
// Others are logged at warning level as "rejecting connection" with their
// "err", closed, and never reach the caller.
class PeerListener {
 public:
  PeerListener() = default;
  PeerListener(Listener listener, log::Logger logger)
      : listener_(std::move(listener)), logger_(std::move(logger)) {}

  // As Listener::Accept; called by one accept loop.
  errs::Result<sys::Fd> Accept(int flags = 0);
  // As Listener::AcceptNow: an empty Fd once no connection of the same
  // user is waiting.
  errs::Result<sys::Fd> AcceptNow(int flags = 0);
  int fd() const { return listener_.fd(); }
  const std::string& Addr() const { return listener_.Addr(); }
  // Safe from any thread: wakes a waiting Accept with ErrClosed.
  void Close() { listener_.Close(); }

 private:
  Listener listener_;
  log::Logger logger_;
};

}  // namespace corvane::unixsock

#endif  // CORVANE_UNIXSOCK_PEER_H_
