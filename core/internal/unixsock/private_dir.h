// Private folders: the run and attachment folders hold sockets and files
// that only their user may reach.
#ifndef CORVANE_UNIXSOCK_PRIVATE_DIR_H_
#define CORVANE_UNIXSOCK_PRIVATE_DIR_H_

#include <string>

#include "core/internal/errs/error.h"

namespace corvane::unixsock {

// Creates path with its missing parents (mode 0700), then insists that it is
// a real folder (not a symbolic link) owned by the real user id, and narrows
// its mode to exactly 0700. Errors:
//   <path> is a symbolic link
//   <path> is not a directory
//   <path> is not owned by the current user
// and the platform's own errors as they are.
errs::Error EnsurePrivateDir(const std::string& path);

}  // namespace corvane::unixsock

#endif  // CORVANE_UNIXSOCK_PRIVATE_DIR_H_
