#include "core/internal/sys/io.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/internal/sys/error.h"

namespace corvane::sys {

errs::Result<size_t> ReadSome(int fd, char* buf, size_t size) {
  ssize_t n = RetryEINTR([&] { return ::read(fd, buf, size); });
  if (n < 0) return Errno("", errno);
  return static_cast<size_t>(n);
}

errs::Result<size_t> WriteSome(int fd, std::string_view data) {
  ssize_t n = RetryEINTR([&] { return ::write(fd, data.data(), data.size()); });
  if (n < 0) return Errno("", errno);
  return static_cast<size_t>(n);
}

errs::Error WriteWhole(int fd, std::string_view data) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Errno("", errno);
  if (!S_ISREG(st.st_mode)) return WriteAll(fd, data);
  auto n = WriteSome(fd, data);
  if (!n.ok()) return n.error();
  if (*n == data.size()) return {};
  // Short: the second try either completes the record or says why not.
  size_t written = *n;
  auto more = WriteSome(fd, data.substr(written));
  if (more.ok() && *more == data.size() - written) return {};
  errs::Error err = more.ok() ? Errno("", ENOSPC) : more.error();
  if (more.ok()) written += *more;
  // Our bytes end at the offset; cut them only while they are the file's
  // last ones.
  off_t end = lseek(fd, 0, SEEK_CUR);
  if (end >= 0 && fstat(fd, &st) == 0 && st.st_size == end) {
    off_t start = end - static_cast<off_t>(written);
    if (RetryEINTR([&] { return ftruncate(fd, start); }) == 0) (void)lseek(fd, start, SEEK_SET);
  }
  return err;
}

errs::Result<size_t> ReadFull(int fd, char* buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    auto n = ReadSome(fd, buf + done, size - done);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

errs::Result<std::string> ReadAll(int fd, size_t limit) {
  std::string data;
  char buf[64 * 1024];
  // One byte past the limit tells a file at the limit from a larger one.
  while (data.size() <= limit) {
    size_t room = limit - data.size();
    size_t want = room >= sizeof buf ? sizeof buf : room + 1;
    auto n = ReadSome(fd, buf, want);
    if (!n.ok()) return n.error();
    if (*n == 0) return data;
    data.append(buf, *n);
  }
  return errs::Join("larger than " + std::to_string(limit) + " bytes", {ErrTooLarge});
}

errs::Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    auto n = WriteSome(fd, data);
    if (!n.ok()) return n.error();
    // write(2) returns 0 only for an empty buffer; guard against a loop anyway.
    if (*n == 0) return Errno("", EIO);
    data.remove_prefix(*n);
  }
  return {};
}

}  // namespace corvane::sys
