// Starting the session host detached: the launcher re-runs this program
// with -foreground in a new process session and waits for the copy to say
// through a pipe on its descriptor 3 that the session is up.
#ifndef CORVANE_CMD_ORVIK_SESSION_DETACH_H_
#define CORVANE_CMD_ORVIK_SESSION_DETACH_H_

#include <string>
#include <vector>

#include "core/cmd/orvik-session/options.h"
#include "core/internal/errs/result.h"
#include "core/internal/sys/fd.h"

namespace corvane::sessioncmd {

// Names the readiness pipe's descriptor in the detached copy.
inline constexpr char kReadyFdVar[] = "ORVIK_SESSION_READY_FD";
inline constexpr int kReadyFd = 3;

// Opens the session log for appending: created 0600 when missing, a
// symbolic link refused, the mode narrowed to 0600 if it was wider.
// Errors: "open <path>: <reason>", "chmod <path>: <reason>".
errs::Result<sys::Fd> OpenLog(const std::string& path);

// Runs the launcher: starts the detached copy with args (this process's
// own arguments) and waits at most 10 s for "ok". Errors:
//   run directory: ...
//   cannot find executable path
//   session not ready after 10s and was stopped, see <log>
//   session exited before it was ready, see <log>
//   the detached copy's own error text
errs::Error Detach(const Options& opts, const std::vector<std::string>& args);

}  // namespace corvane::sessioncmd

#endif  // CORVANE_CMD_ORVIK_SESSION_DETACH_H_
