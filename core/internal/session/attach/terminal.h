// The calling terminal as the attach client uses it: whether a descriptor
// is one, its size, a reopened input that can be made non-blocking without
// touching the shell's, raw mode, and the bytes that undo what a session's
// program may have switched on.
//
//   auto in = attach::OpenTerminalInput();
//   if (!in.ok()) return in.error();
//   auto [cols, rows] = attach::Size(STDOUT_FILENO);
//
// Nothing here keeps state between calls; RawMode restores what it changed
// when it goes.
#ifndef CORVANE_SESSION_ATTACH_TERMINAL_H_
#define CORVANE_SESSION_ATTACH_TERMINAL_H_

#include <termios.h>

#include <cstdint>
#include <string>

#include "core/internal/errs/result.h"
#include "core/internal/sys/fd.h"

namespace corvane::session::attach {

// Whether fd is a terminal (its attributes can be read); -1 is none.
bool IsTerminal(int fd);

struct TerminalSize {
  uint16_t cols = 80;
  uint16_t rows = 24;
};

// fd's window size when it is a terminal that reports both values above 0,
// else 80 columns and 24 rows; each held to stream::MaxDimension.
TerminalSize Size(int fd);

// The input the client reads: standard input itself when that is no
// terminal, else the terminal's device opened anew, read-write,
// non-blocking and not as controlling terminal, closed with this object.
class TerminalInput {
 public:
  int fd() const { return owned_ ? owned_.get() : 0; }

 private:
  friend errs::Result<TerminalInput> OpenTerminalInput();
  sys::Fd owned_;  // empty: standard input
};

// Errors: TerminalPath's, "open terminal: <reason>".
errs::Result<TerminalInput> OpenTerminalInput();

// The device path of the terminal behind fd: the target of
// /proc/self/fd/<fd> when that is a character device of fd's device number,
// else the first such device in /dev/pts, then among /dev/tty*. Errors:
// "stat terminal: <reason>", "cannot find the terminal device of stdin".
errs::Result<std::string> TerminalPath(int fd);

// Raw mode on a terminal for as long as the object lives: no input or
// output processing, no echo, no line editing, no signal keys, 8-bit
// characters, reads return after one byte. The saved attributes are put
// back at once (no drain) by Restore or the destructor.
class RawMode {
 public:
  RawMode() = default;
  ~RawMode() { Restore(); }
  RawMode(RawMode&& other) noexcept;
  RawMode& operator=(RawMode&& other) noexcept;
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  // Errors: "<reason>" of tcgetattr or tcsetattr.
  static errs::Result<RawMode> Enter(int fd);
  void Restore();

 private:
  int fd_ = -1;
  termios saved_{};
};

// Written to the terminal when an attach ends: pops the keyboard protocol
// stack, turns off mouse reporting, bracketed paste and focus reports,
// leaves the alternate screen, shows the cursor with its default shape.
const std::string& RestoreSequence();

}  // namespace corvane::session::attach

#endif  // CORVANE_SESSION_ATTACH_TERMINAL_H_
