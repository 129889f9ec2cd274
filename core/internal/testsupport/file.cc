/*
 * Reads and writes whole files through raw descriptors that sys::Fd owns, so every return path
 * closes them; only WriteFile reports failures to gtest.
 */
#include "core/internal/testsupport/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"

namespace corvane::testsupport {

std::string ReadFile(const std::filesystem::path& path) {
  sys::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  auto out = sys::ReadAll(fd.get());
  return out.ok() ? std::move(*out) : std::string();
}

void WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  // ec is not looked at: when a folder could not be made, the open below fails and reports that
  // instead.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  sys::Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) {
    ADD_FAILURE() << sys::Errno("write " + path.string(), errno).message();
    return;
  }
  if (errs::Error err = sys::WriteAll(fd.get(), content)) {
    ADD_FAILURE() << "write " << path.string() << ": " << err.message();
  }
}

mode_t FileMode(const std::filesystem::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  // Drops the file type bits: a regular file with st_mode 0100644 gives 0644.
  return st.st_mode & 07777;
}

}  // namespace corvane::testsupport
