/*
 * Uses fstat to admit only regular files, then reads up to the limit.
 */
#include "core/internal/config/read_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::config {

errs::Result<FileKind> ReadRegularFile(int fd, const std::string& name, size_t max, std::string& out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return sys::Errno("stat " + name, errno);
  if (!S_ISREG(st.st_mode)) return FileKind::kNotRegular;

  // The limit holds whatever the size said a moment ago.
  auto data = sys::ReadAll(fd, max);
  // Comes before the general error check because ReadAll reports excess size as an error, while
  // callers here get it as a FileKind.
  if (errs::Is(data.error(), sys::ErrTooLarge)) return FileKind::kTooLarge;
  if (!data.ok()) return errs::Wrap(data.error(), "read " + name);
  out = std::move(*data);
  return FileKind::kRead;
}

}  // namespace corvane::config
