// DaemonLog: where the daemon's log records go.
//
// Records go to standard error until the daemon holds its lock; then to
// orvikd.log in the run folder (mode 0600, appended to), and standard error
// itself is routed into that file, so that whatever else the process or its
// children write there lands in the log too. Started by hand on a terminal,
// records go to both and standard error is left alone. A daemon that finds
// another one running never opens the file, and so cannot disturb its log.
//
// The file is rotated only at the daemon's start: a log larger than the
// limit becomes orvikd.log.1, replacing the one before.
#ifndef CORVANE_CLI_DAEMON_LOG_H_
#define CORVANE_CLI_DAEMON_LOG_H_

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/internal/errs/error.h"
#include "core/internal/paths/paths.h"
#include "core/internal/sys/fd.h"

namespace corvane::cli {

// The size above which orvikd.log is rotated at start: 10 MiB.
inline constexpr int64_t kDaemonLogLimit = 10 << 20;

class DaemonLog {
 public:
  DaemonLog() = default;
  DaemonLog(const DaemonLog&) = delete;
  DaemonLog& operator=(const DaemonLog&) = delete;

  // Writes one record wherever records go now. Safe from any thread.
  void Write(std::string_view record);
  // Closes the file, if open; records go to standard error afterwards.
  void Close();

  // Rotates orvikd.log when it is larger than limit, then attaches it.
  // Errors: "rotate log: ...", "stat log: ...", and those of Attach.
  errs::Error Open(int64_t limit, const paths::Paths& p);
  // For failures before the lock is held: attaches without rotating, once
  // the run folder is checked to be a real folder of uid. Errors: "run
  // directory <path> is not usable", "run directory <path> is not owned by
  // the current user", and those of Attach.
  errs::Error OpenUnlocked(uid_t uid, const paths::Paths& p);
  // Opens orvikd.log for appending (created 0600, never through a symbolic
  // link), narrows its mode to 0600 and sends records there. Errors: "open
  // log: ...", "restrict log: ...".
  errs::Error Attach(const paths::Paths& p);
  bool IsOpen() const;
  // Standard error a terminal: records go to the file and to it. Otherwise
  // the file becomes descriptor 2. Error: "redirect stderr to log: ...".
  errs::Error RouteStderr();

 private:
  enum class Target { kStderr, kFile, kBoth };

  mutable std::mutex mu_;
  sys::Fd file_;                 // guarded by mu_
  Target w_ = Target::kStderr;   // guarded by mu_
};

}  // namespace corvane::cli

#endif  // CORVANE_CLI_DAEMON_LOG_H_
