#include "core/internal/cli/executable.h"

#include <limits.h>
#include <unistd.h>

namespace corvane::cli {

errs::Result<std::string> Executable() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/') {
    return errs::Errorf("locate executable: {}", errs::New("cannot find executable path"));
  }
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace corvane::cli
