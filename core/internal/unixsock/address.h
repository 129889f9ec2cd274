// The limit of a Unix socket's path: sockaddr_un holds at most 107 bytes of
// it and the terminating NUL. A longer path cannot be bound or dialled, so
// both sides check it first and say so, rather than failing somewhere deep
// in the connecting code.
//
//   if (errs::Error err = unixsock::CheckPath(paths.DaemonSocket())) return err;
#ifndef CORVANE_UNIXSOCK_ADDRESS_H_
#define CORVANE_UNIXSOCK_ADDRESS_H_

#include <cstddef>
#include <string_view>

#include "core/internal/errs/error.h"

namespace corvane::unixsock {

inline constexpr size_t kMaxPathBytes = 107;

// Nil when path fits in a socket address; otherwise
// "socket path too long: <path> (N bytes; at most 107)". An empty path is
// refused as "socket path is empty".
errs::Error CheckPath(std::string_view path);

}  // namespace corvane::unixsock

#endif  // CORVANE_UNIXSOCK_ADDRESS_H_
