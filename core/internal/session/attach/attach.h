// Attach client: connects the calling terminal to a running session through
// the session host's attach socket (<id>.io), until the session ends, the
// user presses the detach key, the connection breaks or a signal arrives.
//
//   auto in = attach::OpenTerminalInput();
//   if (!in.ok()) return in.error();
//   auto r = attach::Run(ctx, {.Socket = paths.SessionIO(id), .In = in->fd(), .Out = STDOUT_FILENO});
//   if (!r.ok()) return r.error();
//   if (r->Detached) ...
//
// Run puts a terminal input into raw mode, says hello with the size of the
// output terminal, then copies keystrokes to the session (one read, one
// frame, at once) and the session's screen to the output, and follows
// window-size changes. Everything runs on the calling thread, on one event
// loop of Run's own over the input, the socket, the signals and the
// context. However it ends, the terminal is left as it was found: the
// restore sequence (terminal.h) goes to an output terminal and the input's
// attributes are put back. The session itself goes on running after a
// detach, an error or a signal.
//
// While Run runs, SIGWINCH, SIGHUP and SIGTERM are handled by it (see
// sig::SignalPipe), in whichever thread they land, and SIGPIPE is ignored:
// writes to an output whose reader went away fail instead.
#ifndef CORVANE_SESSION_ATTACH_ATTACH_H_
#define CORVANE_SESSION_ATTACH_ATTACH_H_

#include <cstdint>
#include <functional>
#include <string>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"

namespace corvane::session::attach {

struct Options {
  // The session's attach socket.
  std::string Socket;
  // Keyboard input, normally the reopened terminal (OpenTerminalInput);
  // any readable descriptor works, a terminal is put into raw mode.
  int In = 0;
  // Where the screen goes, normally standard output. Writes to it wait.
  int Out = 1;
  // "" or "ctrl-space" (Ctrl+Space detaches), or "none".
  std::string DetachKey;
  // Called once the hello has been sent, if set.
  std::function<void()> OnConnected;
};

struct Result {
  // The session's command ended while attached, with Code.
  bool Exited = false;
  int32_t Code = 0;
  // The user pressed the detach key. At most one of the two is set.
  bool Detached = false;
};

// Attaches until the end described above. Returns Detached after the detach
// key (whatever else happened); else the first of a stop's error or the
// session's end: Exited with the code of an exit frame, or an error.
// Errors, before anything is opened or changed:
//   "unknown detach key <quoted>"
//   "connect to session: dial unix <path>: <reason>"
//   "set raw mode: <reason>"
// and once attached (the terminal restored):
//   "send hello: <reason>"
//   "session closed"                 the host closed without an exit frame
//   "read from session: <reason>"    a broken connection or a bad frame
//   "decode exit: stream: exit payload is N bytes, want at least 4"
//   "attach interrupted by hangup" / "... by terminated"
//   the context's error when ctx ends.
errs::Result<Result> Run(const ctx::Context& ctx, const Options& options);

}  // namespace corvane::session::attach

#endif  // CORVANE_SESSION_ATTACH_ATTACH_H_
