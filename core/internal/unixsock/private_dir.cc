/*
 * Creates a folder and then checks what really stands at the path, since MkdirAll also succeeds on
 * a folder that was there before.
 */
#include "core/internal/unixsock/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/internal/sys/error.h"
#include "core/internal/sys/mkdir.h"

namespace corvane::unixsock {

errs::Error EnsurePrivateDir(const std::string& path) {
  if (errs::Error err = sys::MkdirAll(path, 0700)) return err;

  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return sys::Errno("lstat " + path, errno);
  if (S_ISLNK(st.st_mode)) return errs::Errorf("{} is a symbolic link", path);
  if (!S_ISDIR(st.st_mode)) return errs::Errorf("{} is not a directory", path);
  // Ownership is settled before the chmod, so a folder of another user keeps its mode even when
  // this process runs as root.
  if (st.st_uid != getuid()) return errs::Errorf("{} is not owned by the current user", path);

  if ((st.st_mode & 0777) == 0700) return {};
  if (chmod(path.c_str(), 0700) != 0) return sys::Errno("chmod " + path, errno);
  return {};
}

}  // namespace corvane::unixsock
