#include "core/internal/sys/socket.h"

#include <fcntl.h>

#include <cerrno>

#include "core/internal/sys/error.h"

namespace corvane::sys {

namespace {

// Sets or clears bit among the flags that get and set handle.
errs::Error SetFlag(int fd, int get, int set, int bit, bool on) {
  int flags = fcntl(fd, get);
  if (flags < 0) return Errno("fcntl", errno);
  int want = on ? flags | bit : flags & ~bit;
  if (want != flags && fcntl(fd, set, want) < 0) return Errno("fcntl", errno);
  return {};
}

}  // namespace

errs::Error SetNonBlocking(int fd, bool on) { return SetFlag(fd, F_GETFL, F_SETFL, O_NONBLOCK, on); }

errs::Error SetCloseOnExec(int fd, bool on) { return SetFlag(fd, F_GETFD, F_SETFD, FD_CLOEXEC, on); }

}  // namespace corvane::sys
