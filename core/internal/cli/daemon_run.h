// RunDaemon: the daemon orvikd in this process, in the foreground, with its
// log file. orvikd's entry runs it; `orvik daemon`, the service manager's
// unit and the detached start all come here through orvikd.
#ifndef CORVANE_CLI_DAEMON_RUN_H_
#define CORVANE_CLI_DAEMON_RUN_H_

#include "core/internal/cli/daemon_flags.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"

namespace corvane::cli {

// Runs the daemon until ctx ends or SIGTERM, SIGINT or SIGHUP arrives. A
// daemon already running is no failure; a restart asked for over the API
// ends with ExitCodeError(75), for the service manager to start it again.
// Empty flags take their defaults next to the running executable.
errs::Error RunDaemon(const ctx::Context& ctx, DaemonFlags flags);

// orvikd's main: parses the flags, runs the daemon and ends the process
// with its status, writing "orvik: <error>" on a failure as orvik does.
[[noreturn]] void DaemonMain(int argc, char** argv);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_DAEMON_RUN_H_
