#include "core/internal/sys/wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/internal/sys/error.h"

namespace corvane::sys {

errs::Result<Wakeup> Wakeup::Make() {
  Fd fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!fd) return Errno("eventfd", errno);
  return Wakeup(std::move(fd));
}

void Wakeup::Wake() const {
  uint64_t one = 1;
  // Fails only when the counter would overflow, which ours never nears.
  ssize_t n = write(fd_.get(), &one, sizeof one);
  (void)n;
}

void Wakeup::Clear() const {
  uint64_t count;
  // The counter resets to zero on read; EAGAIN means it already was.
  ssize_t n = read(fd_.get(), &count, sizeof count);
  (void)n;
}

}  // namespace corvane::sys
