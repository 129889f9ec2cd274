// ReadRegularFile: the bounded read that every file the daemon takes from
// outside goes through, whoever opened it and however.
//
// Only a regular file is read, and at most max bytes of it: a named pipe, a
// device such as /dev/zero or a file that keeps growing is refused rather
// than waited on or read without end. Open the file with O_NONBLOCK and
// O_NOCTTY, so that the open itself cannot block on a pipe nor make a
// terminal the daemon's own.
//
//   sys::Fd fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
//   std::string data;
//   auto found = ReadRegularFile(fd.get(), path, kMaxConfigFileBytes, data);
//   if (!found.ok()) return found.error();        // a failed system call
//   if (*found != FileKind::kRead) ...            // refused, nothing read
#ifndef CORVANE_CONFIG_READ_FILE_H_
#define CORVANE_CONFIG_READ_FILE_H_

#include <cstddef>
#include <string>

#include "core/internal/errs/result.h"

namespace corvane::config {

// The bound on configuration files, a repository's and the user's.
inline constexpr size_t kMaxConfigFileBytes = 1048576;

enum class FileKind {
  kRead,        // a regular file of at most max bytes, now in out
  kNotRegular,  // not a regular file
  kTooLarge,    // more than max bytes
};

// Reads fd whole into out when it is a regular file of at most max bytes.
// Errors of the system calls name the file: "stat <name>: ...", "read
// <name>: ...".
errs::Result<FileKind> ReadRegularFile(int fd, const std::string& name, size_t max, std::string& out);

}  // namespace corvane::config

#endif  // CORVANE_CONFIG_READ_FILE_H_
