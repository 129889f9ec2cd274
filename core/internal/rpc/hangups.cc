/*
 * Watches connections for hang-ups with kernel AIO poll requests that signal one shared eventfd.
 * Open creates that eventfd and must succeed before Add, which queues a request carrying the
 * caller's number. Take collects the numbers of finished requests from every context; each request
 * reports once.
 */
#include "core/internal/rpc/hangups.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/internal/sys/error.h"

namespace corvane::rpc {

namespace {

// Requests per context: the kernel counts them against fs.aio-max-nr, so
// contexts come in small steps as connections grow.
constexpr unsigned kSlots = 256;

// Like other raw syscalls these return -1 and set errno, which Add reads.
long IoSetup(unsigned n, aio_context_t* ctx) { return syscall(SYS_io_setup, n, ctx); }
long IoDestroy(aio_context_t ctx) { return syscall(SYS_io_destroy, ctx); }
long IoSubmit(aio_context_t ctx, long n, iocb** list) { return syscall(SYS_io_submit, ctx, n, list); }
long IoGetEvents(aio_context_t ctx, long min, long max, io_event* events, timespec* timeout) {
  return syscall(SYS_io_getevents, ctx, min, max, events, timeout);
}

}  // namespace

Hangups::~Hangups() {
  for (aio_context_t ctx : contexts_) IoDestroy(ctx);
}

errs::Error Hangups::Open() {
  event_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!event_) return sys::Errno("eventfd", errno);
  return {};
}

errs::Error Hangups::Add(int conn, uint64_t number) {
  iocb cb;
  std::memset(&cb, 0, sizeof cb);
  cb.aio_lio_opcode = IOCB_CMD_POLL;
  cb.aio_fildes = static_cast<uint32_t>(conn);
  cb.aio_buf = POLLRDHUP;  // and, always, POLLHUP and POLLERR
  cb.aio_data = number;
  cb.aio_flags = IOCB_FLAG_RESFD;
  cb.aio_resfd = static_cast<uint32_t>(event_.get());
  iocb* list[1] = {&cb};
  // Any context with room, the newest first; a new one when all are full.
  for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
    // EAGAIN means this context is full and the next is tried; another error ends the search.
    if (IoSubmit(*it, 1, list) == 1) return {};
    if (errno != EAGAIN) return sys::Errno("io_submit", errno);
  }
  aio_context_t ctx = 0;
  if (IoSetup(kSlots, &ctx) != 0) return sys::Errno("io_setup", errno);
  contexts_.push_back(ctx);
  if (IoSubmit(ctx, 1, list) != 1) return sys::Errno("io_submit", errno);
  return {};
}

std::vector<uint64_t> Hangups::Take() {
  uint64_t count;
  // The counter is reset before collecting, so a request finishing later makes the eventfd
  // readable again.
  [[maybe_unused]] ssize_t r = read(event_.get(), &count, sizeof count);
  std::vector<uint64_t> ended;
  io_event events[64];
  for (aio_context_t ctx : contexts_) {
    for (;;) {
      timespec zero{};
      long n = IoGetEvents(ctx, 0, 64, events, &zero);
      for (long i = 0; i < n; i++) ended.push_back(events[i].data);
      // A short batch or an error ends the loop: 100 events come as 64, then 36.
      if (n < 64) break;
    }
  }
  return ended;
}

}  // namespace corvane::rpc
