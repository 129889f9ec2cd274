// Dial: a client connection to a Unix stream socket in the file system.
//
//   auto conn = unixsock::Dial(paths.SessionIO(id));
//   if (!conn.ok()) return errs::Wrap(conn.error(), "connect to session");
//
// A connection to a listener on this machine is made at once or refused, so
// Dial does not wait for anything but the kernel.
#ifndef CORVANE_UNIXSOCK_DIAL_H_
#define CORVANE_UNIXSOCK_DIAL_H_

#include <string>

#include "core/internal/errs/result.h"
#include "core/internal/sys/fd.h"

namespace corvane::unixsock {

// The connected socket, close-on-exec, and blocking unless non_blocking.
// Errors: "dial unix <path>: <reason>" (no such file or directory,
// connection refused ...; the errno kept), and CheckPath's for a path that
// does not fit.
errs::Result<sys::Fd> Dial(const std::string& path, bool non_blocking = false);

// Whether nothing listens at path: a connection without waiting is refused,
// or there is no such file. Any other outcome (accepted, a full backlog, a
// path that does not fit, no socket to try with) counts as listening, so a
// caller that declares a peer gone on this answer errs on the side of alive.
bool NoListener(const std::string& path);

}  // namespace corvane::unixsock

#endif  // CORVANE_UNIXSOCK_DIAL_H_
