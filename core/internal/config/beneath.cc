#include "core/internal/config/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <string_view>
#include <vector>

#include "core/internal/sys/io.h"

namespace corvane::config {

namespace {

// Linux's own limit on symbolic links followed in one lookup.
constexpr int kMaxLinks = 40;

// The components of path in order, without empty and "." components.
std::deque<std::string> Split(std::string_view path) {
  std::deque<std::string> out;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

Opened Open(int dir, const char* name, int flags) {
  int fd = sys::RetryEINTR([&] { return openat(dir, name, flags | O_CLOEXEC); });
  if (fd < 0) return {sys::Fd(), errno};
  return {sys::Fd(fd), 0};
}

}  // namespace

Opened OpenBeneath(int root, const std::string& rel, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename elsewhere raced with a ".." step and the kernel could
  // not prove the walk stayed inside; trying again settles it.
  for (int attempt = 0;; attempt++) {
    long fd = syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return {sys::Fd(static_cast<int>(fd)), 0};
    int err = errno;
    // Kernels before 5.6 lack openat2; some container sandboxes refuse
    // syscalls they do not know with EPERM instead of ENOSYS.
    if (err == ENOSYS || err == EPERM) return OpenBeneathByWalk(root, rel, flags);
    if ((err == EAGAIN || err == EINTR) && attempt < 16) continue;
    return {sys::Fd(), err};
  }
}

Opened OpenBeneathByWalk(int root, const std::string& rel, int flags) {
  if (rel.empty()) return {sys::Fd(), ENOENT};
  if (rel[0] == '/') return {sys::Fd(), EXDEV};

  std::deque<std::string> todo = Split(rel);
  std::vector<sys::Fd> dirs;  // the folders entered below root, innermost last
  int links = 0;
  auto here = [&] { return dirs.empty() ? root : dirs.back().get(); };

  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();

    if (name == "..") {
      if (dirs.empty()) return {sys::Fd(), EXDEV};
      dirs.pop_back();
      continue;
    }

    struct stat st;
    if (fstatat(here(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {sys::Fd(), errno};

    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return {sys::Fd(), ELOOP};
      char buf[PATH_MAX];
      ssize_t n = readlinkat(here(), name.c_str(), buf, sizeof buf);
      if (n < 0) return {sys::Fd(), errno};
      if (static_cast<size_t>(n) == sizeof buf) return {sys::Fd(), ENAMETOOLONG};
      std::string_view target(buf, static_cast<size_t>(n));
      if (target.empty()) return {sys::Fd(), ENOENT};
      if (target[0] == '/') return {sys::Fd(), EXDEV};
      std::deque<std::string> parts = Split(target);
      todo.insert(todo.begin(), parts.begin(), parts.end());
      continue;
    }

    // O_NOFOLLOW: a link swapped in since the fstatat fails the open
    // rather than being followed.
    if (todo.empty()) return Open(here(), name.c_str(), flags | O_NOFOLLOW);
    if (!S_ISDIR(st.st_mode)) return {sys::Fd(), ENOTDIR};
    Opened dir = Open(here(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (!dir.fd) return dir;
    dirs.push_back(std::move(dir.fd));
  }
  // The path ended on a folder reached by "..", "." or a link.
  return Open(here(), ".", flags);
}

}  // namespace corvane::config
