#include "core/internal/sys/fd.h"

#include <unistd.h>

namespace corvane::sys {

void Fd::reset(int fd) {
  // close() is not retried on EINTR: on Linux the descriptor is gone anyway,
  // and a retry could close a descriptor another thread just opened.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd < 0 ? -1 : fd;
}

}  // namespace corvane::sys
