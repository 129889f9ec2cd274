// PtyProgram: a program run on a pseudo-terminal of its own, as a person
// would run it in a terminal window, for tests of programs that care.
//
//   testsupport::PtyProgram p({ORVIK_BIN, "attach", id}, env);
//   ASSERT_TRUE(p.ReadUntil("$ ")) << p.Output();
//   p.Write("exit 3\r");
//   EXPECT_EQ(p.Wait(), 3);
//
// The program leads a new session with the terminal as its controlling
// terminal, so it gets SIGWINCH when Resize changes the size. The test
// keeps the terminal's slave side open as well, to read its modes with
// Modes() after the program has gone; output is therefore never cut off by
// the program's end, and ReadUntil waits on what it looks for instead.
// The program is killed and reaped with the object.
#ifndef CORVANE_TESTSUPPORT_PTY_H_
#define CORVANE_TESTSUPPORT_PTY_H_

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/sys/fd.h"
#include "core/internal/testsupport/wait.h"

namespace corvane::testsupport {

class PtyProgram {
 public:
  // Starts args (args[0] a path) with env on a terminal of cols x rows.
  // A failure to start is a test failure; pid() is then -1.
  PtyProgram(const std::vector<std::string>& args, const std::vector<std::string>& env, uint16_t cols = 80,
             uint16_t rows = 24);
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  pid_t pid() const { return pid_; }

  // Types bytes into the terminal.
  void Write(std::string_view bytes);
  // Reads the terminal until everything read since the start contains
  // text; false when limit passed first.
  bool ReadUntil(std::string_view text, clock::Duration limit = kWaitLimit);
  // Everything the program wrote so far (as far as read).
  const std::string& Output() const { return output_; }
  // Forgets what was read so far.
  void ClearOutput() { output_.clear(); }

  // Sets the window size, which signals the program.
  void Resize(uint16_t cols, uint16_t rows);
  // The terminal's current modes.
  termios Modes() const;

  // Waits for the program to end and returns its exit status (128 + the
  // signal for one killed), or nothing when limit passed first. Reads the
  // terminal meanwhile so that the program never blocks on output.
  std::optional<int> Wait(clock::Duration limit = kWaitLimit);

 private:
  void ReadSome(int timeout_ms);

  pid_t pid_ = -1;
  sys::Fd master_;
  sys::Fd slave_;
  sys::Fd pidfd_;
  std::optional<int> status_;
  std::string output_;
};

}  // namespace corvane::testsupport

#endif  // CORVANE_TESTSUPPORT_PTY_H_
