/*
 * Keeps one holder per lock file with flock and records that holder's pid in the same file. Lock
 * returns the open descriptor, which is the lock itself; WritePID and ClearPID work through it, so
 * they expect a caller that holds it. ReadPID and HoldsLock take no lock: the first parses the
 * recorded number, the second looks through a process's descriptors in /proc. A recorded pid may
 * outlive its process, so HoldsLock is what confirms it.
 */
#include "core/internal/unixsock/lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string_view>

#include "core/internal/strfmt/ascii.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/file.h"
#include "core/internal/sys/io.h"

namespace corvane::unixsock {

namespace {

constexpr int kAttempts = 3;
constexpr size_t kMaxPIDBytes = 32;
// A descriptor's fdinfo is a few lines per lock on the file.
constexpr size_t kMaxFdinfoBytes = 64 * 1024;

// A decimal integer with an optional sign and nothing else.
bool ParseInt(std::string_view s, long long& out) {
  // from_chars accepts a leading minus but no plus, so one plus is dropped first: "+4711" is read
  // as 4711.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // from_chars stops at the first non-digit without an error, so for "12 34" it yields 12;
  // comparing the end refuses such text. Overflow shows up in ec.
  return ec == std::errc() && end == s.data() + s.size();
}

// Whether an fdinfo text shows an exclusive flock, a line such as
// "lock:\t1: FLOCK  ADVISORY  WRITE 4711 fe:00:1234 0 EOF".
bool ShowsExclusiveFlock(std::string_view info) {
  for (size_t start = 0; start < info.size();) {
    size_t end = info.find('\n', start);
    if (end == std::string_view::npos) end = info.size();
    std::string_view line = info.substr(start, end - start);
    // A shared flock is listed as READ, and fcntl locks carry another word than FLOCK, so neither
    // matches.
    if (line.starts_with("lock:") && line.find(" FLOCK ") != std::string_view::npos &&
        line.find(" WRITE ") != std::string_view::npos) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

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
      // Another open of the file holds the lock, possibly one in this same process.
      if (errno == EWOULDBLOCK) return ErrLocked;
      return errs::Errorf("unixsock: lock: {}", sys::Errno("flock " + path, errno));
    }

    struct stat held;
    if (fstat(f.get(), &held) != 0) return errs::Errorf("unixsock: lock: {}", sys::Errno("fstat " + path, errno));
    // The path may have been removed or replaced after the open; then the
    // lock guards a file nobody else will open. Closing f releases it.
    struct stat named;
    // Device and inode together identify a file, so equality means the path still names the file
    // that was locked.
    if (lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) return f;
  }
  return errs::Errorf("unixsock: lock {} keeps changing", path);
}

errs::Error WritePID(const sys::Fd& lock) {
  // Emptied first so that a shorter pid leaves no old digits: "99\n" written over "47110\n" would
  // give "99\n10\n". A reader arriving in between finds an empty file and gets ErrNoPID.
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
  // buf has no terminating zero, so the view takes its length from the read. The upper bound keeps
  // the cast to pid_t exact.
  if (!ParseInt(strfmt::TrimSpace(std::string_view(buf, *len)), pid) || pid <= 0 || pid > INT32_MAX) return ErrNoPID;
  return static_cast<pid_t>(pid);
}

errs::Result<bool> HoldsLock(pid_t pid, const std::string& path) {
  struct stat lock_file;
  if (lstat(path.c_str(), &lock_file) != 0) {
    if (errno == ENOENT) return false;
    return errs::Errorf("unixsock: holder of {}: {}", path, sys::Errno("lstat " + path, errno));
  }
  const std::string proc = "/proc/" + std::to_string(pid);
  std::unique_ptr<DIR, DirCloser> fds(opendir((proc + "/fd").c_str()));
  if (!fds) {
    // No /proc entry means that the process is gone, and its locks with it.
    if (errno == ENOENT) return false;
    return errs::Errorf("unixsock: holder of {}: {}", path, sys::Errno("open " + proc + "/fd", errno));
  }
  while (dirent* entry = readdir(fds.get())) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // stat follows the descriptor's link to the open file itself.
    struct stat open_file;
    // The process may close descriptors during the scan; one that vanished is skipped.
    if (stat((proc + "/fd/" + entry->d_name).c_str(), &open_file) != 0) continue;
    if (open_file.st_dev != lock_file.st_dev || open_file.st_ino != lock_file.st_ino) continue;
    // Matching the inode only proves that the file is open, so the lock itself is looked up under
    // the same descriptor number.
    auto info = sys::ReadFile(proc + "/fdinfo/" + entry->d_name, kMaxFdinfoBytes);
    if (info.ok() && ShowsExclusiveFlock(*info)) return true;
  }
  return false;
}

}  // namespace corvane::unixsock
