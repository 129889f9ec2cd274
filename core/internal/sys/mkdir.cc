#include "core/internal/sys/mkdir.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/internal/sys/error.h"

namespace corvane::sys {

errs::Error MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Errno("mkdir " + path, ENOTDIR);
  }

  // The parent is what precedes the last component, trailing slashes aside.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') end--;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (errs::Error err = MkdirAll(path.substr(0, slash), mode)) return err;
  }

  if (mkdir(path.c_str(), mode) != 0) {
    int saved = errno;
    // Someone else may have made it meanwhile.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Errno("mkdir " + path, saved);
  }
  return {};
}

}  // namespace corvane::sys
