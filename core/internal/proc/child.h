// Child processes run with a time limit: the way the daemon runs git, gh,
// scripts and the user's login shell.
//
//   proc::Command cmd;
//   cmd.args = {"git", "status", "--porcelain"};
//   cmd.dir = worktree;
//   auto [call, cancel] = ctx::WithTimeout(parent, std::chrono::seconds(10));
//   proc::Outcome out = proc::Run(call, cmd);
//   if (out.error) return errs::Wrap(out.error, "git status");
//
// Every child gets a process group of its own (or a session, with
// new_session), an empty signal mask, default signal dispositions and no
// descriptors but 0, 1, 2 and the extra ones it is given. It is started
// with posix_spawn, so starting one is safe in a process with many threads.
// When the context ends, the whole group gets stop_signal and, wait_delay
// later, SIGKILL. Once the child has exited, its output is awaited for
// wait_delay at most: a background job that keeps a pipe open is killed
// with the group.
//
// Output can also be handed to a function as it comes, in pieces or line by
// line. To run many children from one thread without blocking, see Runner
// (runner.h), which follows each child on a loop::Loop as Wait does.
//
// The child is reaped by Wait (or its Runner). Nothing else in the process
// may reap it: no waitpid(-1) and no SIGCHLD set to SIG_IGN.
#ifndef CORVANE_PROC_CHILD_H_
#define CORVANE_PROC_CHILD_H_

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/sys/fd.h"

namespace corvane::proc {

// The child exited with a status other than 0 or was killed by a signal. The
// error's own text says which: "exit status 2", "signal: killed".
inline const errs::Error ErrExit = errs::New("proc: child failed");
// The child exited but its output stayed open for wait_delay.
inline const errs::Error ErrWaitDelay = errs::New("proc: output still open after exit");
// The child printed more than max_output on one stream and was stopped.
inline const errs::Error ErrOutputLimit = errs::New("proc: output too large");
// The program itself cannot be run: it does not exist (on PATH, for a bare
// name), is not executable, or is no program the system can run. Wrapped by
// Start's "start <program>: <reason>" for these reasons only; a lack of
// processes or memory is not the program's fault.
inline const errs::Error ErrNoProgram = errs::New("proc: program cannot be run");

// A descriptor of this process given to the child under another number.
struct ExtraFd {
  int number;  // in the child: 3 or above
  int fd;      // here; stays the caller's
};

struct Command {
  // args[0] is the program: a path, or a name looked up on this process's
  // PATH. Must not be empty.
  std::vector<std::string> args;
  // KEY=VALUE entries; this process's environment when unset.
  std::optional<std::vector<std::string>> env;
  // Working folder; this process's when empty.
  std::string dir;
  // Written to standard input, which is then closed. The null device when
  // empty.
  std::string input;
  // Collect standard output and standard error; the null device otherwise.
  bool capture_stdout = true;
  bool capture_stderr = true;
  // A descriptor of this process (a log file, say) for the streams that are
  // not captured, in place of the null device; stays the caller's.
  int output_fd = -1;
  // A new session (no controlling terminal) rather than only a new group.
  bool new_session = false;
  // Sent to the group when the context ends.
  int stop_signal = SIGTERM;
  // The grace after stop_signal, and the wait for output after the exit.
  clock::Duration wait_delay = std::chrono::seconds(1);
  // Bytes kept per captured stream; 0 for no limit.
  size_t max_output = 0;
  // Descriptors the child gets besides 0, 1 and 2 (a readiness pipe on 3,
  // say), without close-on-exec. Each number at most once.
  std::vector<ExtraFd> extra_fds;
  // Called with standard output (error) as it is read, in pieces, or in
  // whole lines without their "\n" when by_line is set (a last line without
  // one comes at the end). A stream handed to a function is not kept in
  // Outcome; max_output still limits it. Called on the waiting thread
  // (the loop's, for a Runner); ignored for a stream not captured.
  std::function<void(std::string_view)> on_stdout;
  std::function<void(std::string_view)> on_stderr;
  bool by_line = false;
};

struct Outcome {
  std::string out;
  std::string err;
  // The exit status, or -1 when the child did not exit normally.
  int exit_code = -1;
  // The signal that ended the child, or 0.
  int signal = 0;
  // Nil only when the child exited with status 0 and all output was read.
  // Otherwise, first match: the start failure; the context's error (when
  // the context ended the run) or ErrOutputLimit; ErrExit; ErrWaitDelay.
  // out and err hold what was read in every case (but what went to
  // on_stdout or on_stderr).
  errs::Error error;
};

class Tracker;

// A started child. Destroying one that was not waited for kills its group
// and reaps it.
class Child {
 public:
  // Errors: "start <program>: <reason>" (wrapping ErrNoProgram where the
  // reason is the program's), "chdir <dir>: <reason>",
  // "proc: descriptor <n> given twice", "proc: descriptor <n> is below 3",
  // "pipe: <reason>", "descriptor <fd>: <reason>".
  static errs::Result<Child> Start(const Command& cmd);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // Feeds input, collects output and reaps the child, as described above.
  // Call at most once.
  Outcome Wait(const ctx::Context& ctx);

  // Lets the child run on by itself, for one started to outlive this
  // process (a daemon, with new_session and no captured output): this handle
  // no longer stops, waits for or reaps it, and closes its own ends of the
  // pipes. Returns the pid.
  pid_t Release();

 private:
  friend class Tracker;
  Child() = default;
  void Close();

  pid_t pid_ = -1;
  bool reaped_ = false;
  sys::Fd pidfd_;
  sys::Fd in_;
  sys::Fd out_;
  sys::Fd err_;
  std::string input_;
  int stop_signal_ = SIGTERM;
  clock::Duration wait_delay_{};
  size_t max_output_ = 0;
  std::function<void(std::string_view)> on_out_;
  std::function<void(std::string_view)> on_err_;
  bool by_line_ = false;
};

// Start and Wait; a start failure is reported in Outcome::error.
Outcome Run(const ctx::Context& ctx, const Command& cmd);

}  // namespace corvane::proc

#endif  // CORVANE_PROC_CHILD_H_
