#include "core/internal/config/read_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/internal/sys/error.h"

namespace corvane::config {

errs::Result<FileKind> ReadRegularFile(int fd, const std::string& name, size_t max, std::string& out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errs::Errorf("stat {}: {}", name, sys::Reason(errno));
  if (!S_ISREG(st.st_mode)) return FileKind::kNotRegular;

  // Reading one byte past the limit tells a file at the limit from a larger
  // one, whatever its size said a moment ago.
  std::string data;
  char buf[65536];
  while (data.size() <= max) {
    size_t want = std::min(sizeof buf, max + 1 - data.size());
    ssize_t n = read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errs::Errorf("read {}: {}", name, sys::Reason(errno));
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  if (data.size() > max) return FileKind::kTooLarge;
  out = std::move(data);
  return FileKind::kRead;
}

}  // namespace corvane::config
