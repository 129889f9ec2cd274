#include "core/internal/config/repo_file.h"

#include <fcntl.h>

#include <cerrno>

#include "core/internal/config/beneath.h"
#include "core/internal/config/read_file.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"

namespace corvane::config {

errs::Result<std::optional<std::string>> ReadRepoFile(const std::string& root,
                                                      const std::string& rel) {
  sys::Fd dir(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOENT) return std::optional<std::string>();
    return sys::Errno("open " + root, errno);
  }

  // Non-blocking, so that opening a named pipe returns at once instead of
  // waiting for a writer; O_NOCTTY, so that a terminal device cannot become
  // the daemon's controlling terminal.
  Opened file = OpenBeneath(dir.get(), rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file.fd) {
    if (file.err == ENOENT) return std::optional<std::string>();
    // The kernel says EXDEV ("invalid cross-device link") for a path that
    // would leave the root; say what it means.
    if (file.err == EXDEV) return errs::Errorf("{}: {}: path escapes from parent", ErrRepoFile, rel);
    return errs::Errorf("{}: {}", ErrRepoFile, sys::Errno(rel, file.err));
  }

  std::string data;
  auto kind = ReadRegularFile(file.fd.get(), rel, kMaxRepoFileBytes, data);
  if (!kind.ok()) return kind.error();
  if (*kind == FileKind::kNotRegular) {
    return errs::Errorf("{}: {} is not a regular file", ErrRepoFile, rel);
  }
  if (*kind == FileKind::kTooLarge) {
    return errs::Errorf("{}: {} exceeds {} bytes", ErrRepoFile, rel, kMaxRepoFileBytes);
  }
  return std::optional<std::string>(std::move(data));
}

}  // namespace corvane::config
