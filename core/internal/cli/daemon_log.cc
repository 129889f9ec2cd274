/*
 * Writes log records to standard error, to the log file or to both, as chosen by a target that
 * shares one mutex with the file. Both ways of opening end in Attach, which switches file and
 * target together. RouteStderr needs the file open and so comes after them.
 */
#include "core/internal/cli/daemon_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::cli {

void DaemonLog::Write(std::string_view record) {
  std::lock_guard lock(mu_);
  // A failed write has nowhere left to be reported; a full disk drops the
  // record whole.
  if (w_ != Target::kStderr) (void)sys::WriteWhole(file_.get(), record);
  if (w_ != Target::kFile) (void)sys::WriteWhole(STDERR_FILENO, record);
}

void DaemonLog::Close() {
  std::lock_guard lock(mu_);
  // Descriptor 2 is not restored: once RouteStderr has put the file there, later records still
  // reach the log through it.
  file_.reset();
  w_ = Target::kStderr;
}

errs::Error DaemonLog::Open(int64_t limit, const paths::Paths& p) {
  const std::string path = p.DaemonLog();
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (st.st_size > limit && rename(path.c_str(), (path + ".1").c_str()) != 0) {
      return errs::Wrap(sys::Errno("rename " + path, errno), "rotate log");
    }
  } else if (errno != ENOENT) {
    // A log that does not exist yet is no error, since Attach creates it.
    return errs::Wrap(sys::Errno("lstat " + path, errno), "stat log");
  }
  return Attach(p);
}

errs::Error DaemonLog::OpenUnlocked(uid_t uid, const paths::Paths& p) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link to a folder is refused too.
  if (lstat(p.Run.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return errs::Errorf("run directory {} is not usable", p.Run);
  }
  if (st.st_uid != uid) return errs::Errorf("run directory {} is not owned by the current user", p.Run);
  return Attach(p);
}

errs::Error DaemonLog::Attach(const paths::Paths& p) {
  const std::string path = p.DaemonLog();
  sys::Fd f(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!f) return errs::Wrap(sys::Errno("open " + path, errno), "open log");
  // The mode given to open counts only for a new file; an existing one keeps its own until this
  // call.
  if (fchmod(f.get(), 0600) != 0) return errs::Wrap(sys::Errno("chmod " + path, errno), "restrict log");
  // All that can fail is done by now, so a failed attach leaves the earlier file and target in
  // place.
  std::lock_guard lock(mu_);
  file_ = std::move(f);
  w_ = Target::kFile;
  return {};
}

bool DaemonLog::IsOpen() const {
  std::lock_guard lock(mu_);
  return file_.valid();
}

errs::Error DaemonLog::RouteStderr() {
  std::lock_guard lock(mu_);
  if (!file_) return errs::Errorf("redirect stderr to log: {}", errs::New("log not open"));
  if (isatty(STDERR_FILENO)) {
    w_ = Target::kBoth;
    return {};
  }
  // The target stays kFile here: with kBoth each record would land in the file twice. The
  // duplicate does not inherit close-on-exec, so children keep it as their standard error.
  if (dup2(file_.get(), STDERR_FILENO) < 0) {
    return errs::Wrap(sys::Errno("dup2", errno), "redirect stderr to log");
  }
  return {};
}

}  // namespace corvane::cli
