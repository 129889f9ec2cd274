// Descriptor flags for sockets and pipes that an event loop drives.
//
//   if (errs::Error err = sys::SetNonBlocking(fd, true)) return err;
#ifndef CORVANE_SYS_SOCKET_H_
#define CORVANE_SYS_SOCKET_H_

#include "core/internal/errs/error.h"

namespace corvane::sys {

// Turns O_NONBLOCK on or off. Errors: "fcntl: <reason>".
errs::Error SetNonBlocking(int fd, bool on);

// Turns FD_CLOEXEC on or off. Errors: "fcntl: <reason>".
errs::Error SetCloseOnExec(int fd, bool on);

}  // namespace corvane::sys

#endif  // CORVANE_SYS_SOCKET_H_
