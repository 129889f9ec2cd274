#include "core/internal/cli/daemon_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/internal/sys/error.h"

namespace corvane::cli {

namespace {

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report it
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void daemonLog::Write(std::string_view record) {
  std::lock_guard lock(mu_);
  if (w_ != target::kStderr) WriteAll(file_.get(), record);
  if (w_ != target::kFile) WriteAll(STDERR_FILENO, record);
}

void daemonLog::Close() {
  std::lock_guard lock(mu_);
  file_.reset();
  w_ = target::kStderr;
}

errs::Error daemonLog::open(int64_t limit, const paths::Paths& p) {
  const std::string path = p.DaemonLog();
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (st.st_size > limit && rename(path.c_str(), (path + ".1").c_str()) != 0) {
      return errs::Wrap(sys::Errno("rename " + path, errno), "rotate log");
    }
  } else if (errno != ENOENT) {
    return errs::Wrap(sys::Errno("lstat " + path, errno), "stat log");
  }
  return attach(p);
}

errs::Error daemonLog::openUnlocked(uid_t uid, const paths::Paths& p) {
  struct stat st;
  if (lstat(p.Run.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return errs::Errorf("run directory {} is not usable", p.Run);
  }
  if (st.st_uid != uid) return errs::Errorf("run directory {} is not owned by the current user", p.Run);
  return attach(p);
}

errs::Error daemonLog::attach(const paths::Paths& p) {
  const std::string path = p.DaemonLog();
  sys::Fd f(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!f) return errs::Wrap(sys::Errno("open " + path, errno), "open log");
  if (fchmod(f.get(), 0600) != 0) return errs::Wrap(sys::Errno("chmod " + path, errno), "restrict log");
  std::lock_guard lock(mu_);
  file_ = std::move(f);
  w_ = target::kFile;
  return {};
}

bool daemonLog::isOpen() const {
  std::lock_guard lock(mu_);
  return file_.valid();
}

errs::Error daemonLog::routeStderr() {
  std::lock_guard lock(mu_);
  if (!file_) return errs::Errorf("redirect stderr to log: {}", errs::New("log not open"));
  if (isatty(STDERR_FILENO)) {
    w_ = target::kBoth;
    return {};
  }
  if (dup2(file_.get(), STDERR_FILENO) < 0) {
    return errs::Wrap(sys::Errno("dup2", errno), "redirect stderr to log");
  }
  return {};
}

}  // namespace corvane::cli
