// Reading and writing descriptors: whole buffers despite interrupted calls
// and short transfers, or one call at a time on a non-blocking descriptor.
//
//   if (errs::Error err = sys::WriteAll(fd, line)) return errs::Wrap(err, "write " + path);
//   auto n = sys::ReadSome(sock, buf, sizeof buf);
//   if (errs::Is(n.error(), sys::ErrWouldBlock)) ...  // wait until readable
//
// Failures are sys::Errno errors with the reason alone ("broken pipe"): the
// caller knows what the descriptor is and puts that in front.
#ifndef CORVANE_SYS_IO_H_
#define CORVANE_SYS_IO_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/errs/result.h"

namespace corvane::sys {

// Calls f until it does not fail with EINTR, and returns its last result.
// For calls that report failure as -1 (or any negative value) with errno.
template <typename F>
auto RetryEINTR(F f) {
  for (;;) {
    auto rc = f();
    if (!(rc < 0 && errno == EINTR)) return rc;
  }
}

// One read(2): the count read (0 at end of file). On a non-blocking
// descriptor with nothing to read, fails with ErrWouldBlock.
errs::Result<size_t> ReadSome(int fd, char* buf, size_t size);

// One write(2): the count written, which may be short. On a non-blocking
// descriptor that takes nothing now, fails with ErrWouldBlock; a closed
// reader gives ErrBrokenPipe (where SIGPIPE is ignored) or ErrConnReset.
errs::Result<size_t> WriteSome(int fd, std::string_view data);

// Reads until size bytes have come or the file ends: the count read, less
// than size only at end of file. For blocking descriptors.
errs::Result<size_t> ReadFull(int fd, char* buf, size_t size);

// Reads to the end of the file. More than limit bytes fail with a text
// wrapping ErrTooLarge ("larger than <limit> bytes"); nothing past
// limit + 1 bytes is read. For blocking descriptors.
errs::Result<std::string> ReadAll(int fd, size_t limit = SIZE_MAX);

// Writes all of data, going on after short writes. For blocking
// descriptors; a non-blocking one may fail part way with ErrWouldBlock.
errs::Error WriteAll(int fd, std::string_view data);

// Writes data whole or not at all, for records that must never be torn
// (a log's lines). To a regular file it goes in one write(2); should that
// be short (a full disk, the file size limit), the rest is tried once and,
// when refused too, what was written is cut off again (unless something
// else has written past it meanwhile) and the refusal returned. Other
// descriptors (pipes, terminals) get WriteAll.
errs::Error WriteWhole(int fd, std::string_view data);

}  // namespace corvane::sys

#endif  // CORVANE_SYS_IO_H_
