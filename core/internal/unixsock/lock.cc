#include "core/internal/unixsock/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::unixsock {

namespace {

constexpr int kAttempts = 3;
constexpr size_t kMaxPIDBytes = 32;

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

// A decimal integer with an optional sign and nothing else.
bool ParseInt(std::string_view s, long long& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

errs::Result<sys::Fd> Lock(const std::string& path) {
  for (int attempt = 0; attempt < kAttempts; attempt++) {
    // O_NOFOLLOW: a link planted here would have its target locked and
    // overwritten with the pid.
    sys::Fd f(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!f && errno == ELOOP) return errs::Errorf("unixsock: open lock: {} is a symbolic link", path);
    if (!f) return errs::Errorf("unixsock: open lock: {}", sys::Errno("open " + path, errno));

    int rc = sys::RetryEINTR([&] { return flock(f.get(), LOCK_EX | LOCK_NB); });
    if (rc != 0) {
      if (errno == EWOULDBLOCK) return ErrLocked;
      return errs::Errorf("unixsock: lock: {}", sys::Errno("flock " + path, errno));
    }

    struct stat held;
    if (fstat(f.get(), &held) != 0) return errs::Errorf("unixsock: lock: {}", sys::Errno("fstat " + path, errno));
    // The path may have been removed or replaced after the open; then the
    // lock guards a file nobody else will open. Closing f releases it.
    struct stat named;
    if (lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) return f;
  }
  return errs::Errorf("unixsock: lock {} keeps changing", path);
}

errs::Error WritePID(const sys::Fd& lock) {
  if (ftruncate(lock.get(), 0) != 0) return errs::Errorf("unixsock: write pid: {}", sys::Errno("truncate", errno));
  std::string text = std::to_string(getpid()) + "\n";
  ssize_t n = pwrite(lock.get(), text.data(), text.size(), 0);
  if (n < 0) return errs::Errorf("unixsock: write pid: {}", sys::Errno("write", errno));
  if (static_cast<size_t>(n) != text.size()) return errs::New("unixsock: write pid: short write");
  return {};
}

errs::Error ClearPID(const sys::Fd& lock) {
  if (ftruncate(lock.get(), 0) != 0) return errs::Errorf("unixsock: clear pid: {}", sys::Errno("truncate", errno));
  return {};
}

errs::Result<pid_t> ReadPID(const std::string& path) {
  sys::Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) {
    if (errno == ENOENT) return ErrNoPID;
    return errs::Errorf("unixsock: open lock: {}", sys::Errno("open " + path, errno));
  }

  char buf[kMaxPIDBytes];
  auto len = sys::ReadFull(f.get(), buf, sizeof buf);
  if (!len.ok()) return errs::Errorf("unixsock: read pid: {}", errs::Wrap(len.error(), "read " + path));

  long long pid = 0;
  if (!ParseInt(TrimSpace(std::string_view(buf, *len)), pid) || pid <= 0 || pid > INT32_MAX) return ErrNoPID;
  return static_cast<pid_t>(pid);
}

}  // namespace corvane::unixsock
