// Listener: a Unix stream socket in the file system that refuses to take
// over a live socket and replaces a stale one.
//
//   auto l = unixsock::Listen(paths.DaemonSocket());
//   if (!l.ok()) return l.error();     // "unixsock: a process is already running on ..."
//   for (;;) {
//     auto conn = l->Accept();
//     if (errs::Is(conn.error(), unixsock::ErrClosed)) break;
//     ...
//   }
//
// Shutdown: Close() may be called from any thread while another waits in
// Accept; that Accept, and every later one, returns ErrClosed. The
// descriptors themselves close when the Listener is destroyed, and the
// socket file stays behind (the next Listen finds it stale and replaces it).
#ifndef CORVANE_UNIXSOCK_LISTENER_H_
#define CORVANE_UNIXSOCK_LISTENER_H_

#include <string>

#include "core/internal/errs/result.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/wakeup.h"

namespace corvane::unixsock {

inline const errs::Error ErrClosed = errs::New("unixsock: listener closed");

class Listener {
 public:
  Listener() = default;
  Listener(Listener&&) = default;
  Listener& operator=(Listener&&) = default;

  // Waits for the next connection. flags are extra accept4 flags
  // (SOCK_NONBLOCK); the connection is always close-on-exec.
  errs::Result<sys::Fd> Accept(int flags = 0);
  // The next connection without waiting: an empty Fd when none is waiting.
  // For an event loop that watches fd() for readability.
  errs::Result<sys::Fd> AcceptNow(int flags = 0);
  // The listening socket (non-blocking), for a loop that accepts when it
  // is readable instead of waiting in Accept; -1 once the Listener is empty.
  int fd() const { return sock_.get(); }

  // The socket's path.
  const std::string& Addr() const { return path_; }

  // Stops accepting: new connections are refused and Accept returns
  // ErrClosed. Safe from any thread, and more than once.
  void Close();

 private:
  friend errs::Result<Listener> Listen(const std::string& path);
  Listener(sys::Fd sock, sys::Wakeup wake, std::string path)
      : sock_(std::move(sock)), wake_(std::move(wake)), path_(std::move(path)) {}

  sys::Fd sock_;
  sys::Wakeup wake_;  // woken once closed
  std::string path_;
};

// Listens on path with the socket file at mode 0600. Whatever is at path is
// checked first:
//   not a socket:             "unixsock: <path> exists and is not a socket"
//   a socket that answers
//   within 1 s:               "unixsock: a process is already running on <path>"
//   a socket nobody serves:   removed and replaced
//   no answer, other errors:  "unixsock: check existing socket: ..."
errs::Result<Listener> Listen(const std::string& path);

}  // namespace corvane::unixsock

#endif  // CORVANE_UNIXSOCK_LISTENER_H_
