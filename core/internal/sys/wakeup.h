// Wakeup: a descriptor that becomes readable when another thread says so,
// for waking a thread blocked in poll(2) on it and on other descriptors.
//
//   auto w = sys::Wakeup::Make();
//   pollfd fds[] = {{w->fd(), POLLIN, 0}, {sock, POLLIN, 0}};
//   poll(fds, 2, -1);                  // another thread: w->Wake()
//   if (fds[0].revents != 0) ...       // woken
//
// An eventfd: Wake and Clear are safe from any thread and never block.
#ifndef CORVANE_SYS_WAKEUP_H_
#define CORVANE_SYS_WAKEUP_H_

#include "core/internal/errs/result.h"
#include "core/internal/sys/fd.h"

namespace corvane::sys {

class Wakeup {
 public:
  // Errors: "eventfd: <reason>".
  static errs::Result<Wakeup> Make();

  Wakeup() = default;
  Wakeup(Wakeup&&) = default;
  Wakeup& operator=(Wakeup&&) = default;

  // Readable from the first Wake until Clear; -1 for an empty Wakeup.
  int fd() const { return fd_.get(); }

  // Makes fd readable. Wakes that come before a Clear count as one.
  void Wake() const;

  // Makes fd unreadable again, until the next Wake.
  void Clear() const;

 private:
  explicit Wakeup(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

}  // namespace corvane::sys

#endif  // CORVANE_SYS_WAKEUP_H_
