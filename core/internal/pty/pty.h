// A command on a pseudo-terminal of its own, for the session host and the
// application's terminal: opening the pair, looking the program up, and
// starting it as the leader of a new session whose controlling terminal is
// the pair's terminal side.
//
//   auto pty = OpenPty(80, 24);          // both sides, size set, no suspend
//   auto pid = SpawnOnPty(*pty, spec);   // terminal side closed here after
//
// The child gets exactly the environment it is given, an empty signal
// mask, default signal dispositions and no descriptors but 0, 1 and 2 (the
// terminal side). It is started with posix_spawn, so the start is safe in a
// process with threads. Ctrl-Z and Ctrl-Y reach the program as plain bytes:
// the suspend character is disabled.
#ifndef CORVANE_PTY_PTY_H_
#define CORVANE_PTY_PTY_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/internal/errs/result.h"
#include "core/internal/sys/fd.h"

namespace corvane::pty {

struct Pty {
  sys::Fd ptmx;          // the primary side: the owner reads and writes it
  sys::Fd tty;           // the terminal side, until the child has it
  std::string tty_path;  // "/dev/pts/N"
};

// A new pair from /dev/ptmx, with the window size set and the suspend
// character disabled on the terminal side, which never becomes the
// caller's controlling terminal. Errors: "host: open pty: <reason>",
// "host: set pty size: <reason>", "host: disable suspend characters: <reason>".
errs::Result<Pty> OpenPty(uint16_t cols, uint16_t rows);

// Sets the window size on the primary side.
errs::Error SetPtySize(int ptmx, uint16_t cols, uint16_t rows);

struct SpawnSpec {
  std::vector<std::string> command;  // program (path or name) and arguments
  std::string dir;                   // working folder
  std::vector<std::string> env;      // the whole environment
};

// The program as it will be started: a name without "/" is looked up on
// this process's PATH; a relative path is joined to dir. Must exist and be
// executable. Errors: "host: start <program>: <reason>" with the last path
// element and the bare reason ("executable file not found in $PATH",
// "no such file or directory", "permission denied").
errs::Result<std::string> ResolveProgram(const SpawnSpec& spec);

// Starts spec on the terminal side of pty and closes the host's copy of
// it, whether the start succeeded or not. Returns the child's pid, which is
// also its process group. Errors as ResolveProgram.
errs::Result<pid_t> SpawnOnPty(Pty& pty, const SpawnSpec& spec);

}  // namespace corvane::pty

#endif  // CORVANE_PTY_PTY_H_
