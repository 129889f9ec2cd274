// Running the attach client on this process's terminal, for the commands
// that end attached to a session (attach, run).
//
//   if (errs::Error err = AttachTerminal(inv, socket, nullptr, *paths)) return err;
//
// The way the attach ended becomes the command's: "[detached]" and success,
// "[exited N]" and the session's exit status, or the client's error.
#ifndef CORVANE_CLI_ATTACH_TERMINAL_H_
#define CORVANE_CLI_ATTACH_TERMINAL_H_

#include <functional>
#include <string>

#include "core/internal/cli/invocation.h"
#include "core/internal/errs/error.h"
#include "core/internal/paths/paths.h"
#include "corvane/v1/session.pb.h"

namespace corvane::cli {

// The session's stream socket: its io_socket when the daemon filled it in,
// else "<id>.io" in the run folder.
std::string IOSocket(const v1::Session& s, const paths::Paths& p);

// Loads the user configuration for its detach key, reopens a terminal
// standard input (attach::OpenTerminalInput) and attaches it and standard
// output to the session's socket under inv's context; on_connected, if set,
// runs once the hello is sent. Then:
//   detached:            "[detached]" on inv.err, success
//   session exited c:    "[exited c]" on inv.err; c == 0 succeeds, 1..255
//                        is ExitCodeError(c), any other code ExitCodeError(1)
//   neither:             success
// Errors of the configuration, the terminal and the client come unchanged.
errs::Error AttachTerminal(Invocation& inv, const std::string& socket, std::function<void()> on_connected,
                           const paths::Paths& p);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_ATTACH_TERMINAL_H_
