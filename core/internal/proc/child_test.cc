/*
 * Runs real shell scripts and programs through Run and Child and checks what comes back, and what
 * the child finds on its side. Scripts report their own state through /proc, which shows signal
 * masks, groups and descriptors as the child has them. Where timing matters, the tests wait for a
 * file or a process state rather than for a fixed time. Long sleeps stand for children that must
 * be ended from outside.
 */
#include "core/internal/proc/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "core/internal/sys/error.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"

#include "core/internal/proc/test_shell.h"

namespace corvane::proc {
namespace {

using std::chrono::milliseconds;

// Fields of /proc/PID/stat after the command name: state, parent, group,
// session, ...
std::vector<std::string> StatFields(const std::string& stat) {
  std::vector<std::string> fields;
  // The command name may itself hold spaces and brackets, so the split starts after the last ")".
  // "12 (sh) S 1 12 12" gives "S", "1", "12", "12": state at index 0, group at 2, session at 3.
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

TEST(ChildTest, CollectsOutputAndStatus) {
  Outcome ok = proc::Run(ctx::Background(), Shell("echo out; echo err >&2"));
  EXPECT_TRUE(ok.error.ok()) << ok.error;
  EXPECT_EQ(ok.out, "out\n");
  EXPECT_EQ(ok.err, "err\n");
  EXPECT_EQ(ok.exit_code, 0);

  Outcome failed = proc::Run(ctx::Background(), Shell("echo partial; exit 3"));
  EXPECT_TRUE(errs::Is(failed.error, ErrExit));
  // The error matches ErrExit, but its text tells the status.
  EXPECT_EQ(failed.error.message(), "exit status 3");
  EXPECT_EQ(failed.exit_code, 3);
  EXPECT_EQ(failed.out, "partial\n");
}

TEST(ChildTest, InputEnvironmentAndFolder) {
  Command cmd = Shell("cat; echo \"$ONLY\"; pwd; env | wc -l");
  // The script's cat sends all of it back, so input and output must be moved side by side. Writing
  // everything before reading would leave both sides stuck on full pipes.
  cmd.input = std::string(200000, 'x');  // more than a pipe holds
  cmd.env = std::vector<std::string>{"ONLY=yes"};
  cmd.dir = "/";
  Outcome o = proc::Run(ctx::Background(), cmd);
  ASSERT_TRUE(o.error.ok()) << o.error;
  EXPECT_EQ(o.out.substr(0, 200000), std::string(200000, 'x'));
  // sh adds PWD (and maybe a few of its own) to what it was given.
  EXPECT_EQ(o.out.substr(200000, 6), "yes\n/\n");
}

// The shell exits with most of the input unsent. That must neither turn its status 0 into an error
// nor end this process with SIGPIPE.
TEST(ChildTest, InputToAChildThatDoesNotRead) {
  Command cmd = Shell("exit 0");
  cmd.input = std::string(1 << 20, 'x');
  Outcome o = proc::Run(ctx::Background(), cmd);
  EXPECT_TRUE(o.error.ok()) << o.error;
}

TEST(ChildTest, StartFailure) {
  Command cmd;
  cmd.args = {"/nonexistent/program"};
  Outcome o = proc::Run(ctx::Background(), cmd);
  EXPECT_EQ(o.error.message(), "start /nonexistent/program: no such file or directory");
  EXPECT_TRUE(errs::Is(o.error, ErrNoProgram));

  // Every way the program itself cannot run names it as the fault.
  testsupport::TempDir dir;
  const std::string plain = dir.Write("plain", "#!/bin/sh\n");
  const std::string text = dir.Write("text", "not a program\n");
  // Executable, but neither a binary nor a script with a "#!" line, so the system refuses its
  // format.
  ASSERT_EQ(chmod(text.c_str(), 0755), 0);
  const struct {
    std::string program;
    std::string message;
  } cases[] = {
      {"no-such-program-anywhere", "start no-such-program-anywhere: no such file or directory"},
      {plain, "start " + plain + ": permission denied"},
      {dir.path(), "start " + dir.path() + ": permission denied"},
      {plain + "/below", "start " + plain + "/below: not a directory"},
      {text, "start " + text + ": exec format error"},
  };
  for (const auto& c : cases) {
    cmd.args = {c.program};
    errs::Error err = proc::Run(ctx::Background(), cmd).error;
    EXPECT_EQ(err.message(), c.message);
    EXPECT_TRUE(errs::Is(err, ErrNoProgram)) << c.program;
    // The system's error number can still be found beneath ErrNoProgram.
    EXPECT_NE(sys::ErrnoOf(err), 0) << c.program;
  }

  // The program is sound here, so the failure must be put down to the folder and must not match
  // ErrNoProgram.
  cmd.args = {"/bin/true"};
  cmd.dir = "/nonexistent/folder";
  errs::Error chdir = proc::Run(ctx::Background(), cmd).error;
  EXPECT_EQ(chdir.message(), "chdir /nonexistent/folder: no such file or directory");
  EXPECT_FALSE(errs::Is(chdir, ErrNoProgram));

  cmd.args = {};
  EXPECT_FALSE(proc::Run(ctx::Background(), cmd).error.ok());
}

TEST(ChildTest, NameIsLookedUpOnPath) {
  Command cmd;
  cmd.args = {"echo", "found"};
  Outcome o = proc::Run(ctx::Background(), cmd);
  EXPECT_TRUE(o.error.ok()) << o.error;
  EXPECT_EQ(o.out, "found\n");
}

TEST(ChildTest, CleanStart) {
  // A blocked signal, an ignored signal and a stray descriptor of this
  // process stay here.
  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // The mask belongs to this thread, which is also the one that starts the child and would pass it
  // on.
  pthread_sigmask(SIG_BLOCK, &usr1, &old);
  struct sigaction ignore {};
  struct sigaction old_pipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  int stray = open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(stray, 3);

  Outcome o = proc::Run(ctx::Background(),
                  Shell("grep -E '^Sig(Blk|Ign)' /proc/self/status; ls /proc/$$/fd; echo end"));

  // Everything is put back before the first assertion that can leave the test, so that a failure
  // does not affect later tests.
  close(stray);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  ASSERT_TRUE(o.error.ok()) << o.error;
  std::istringstream lines(o.out);
  std::string blocked, ignored, fds;
  // Each line is a label and a value; reading both into the same string keeps the value.
  lines >> blocked >> blocked >> ignored >> ignored;
  EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u);
  // glibc's own signals 32 and 33 are left ignored; programs set them up
  // again at start.
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x7fffffff, 0u) << ignored;
  // The script lists the shell's descriptors, not those of ls, which opens one more for the folder
  // it reads.
  for (std::string fd; lines >> fd && fd != "end";) fds += fd + " ";
  EXPECT_EQ(fds, "0 1 2 ");
}

TEST(ChildTest, GroupAndSession) {
  for (bool new_session : {false, true}) {
    Command cmd = Shell("echo $$; cat /proc/$$/stat");
    cmd.new_session = new_session;
    Outcome o = proc::Run(ctx::Background(), cmd);
    ASSERT_TRUE(o.error.ok()) << o.error;
    std::string pid = o.out.substr(0, o.out.find('\n'));
    std::vector<std::string> f = StatFields(o.out.substr(o.out.find('\n') + 1));
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(f[2], pid) << "process group";
    // The child always leads its group, but it leads a session only when asked to.
    EXPECT_EQ(f[3] == pid, new_session) << "session";
  }
}

TEST(ChildTest, ContextEndStopsTheGroup) {
  testsupport::TempDir dir;
  std::string ready = dir / "ready";
  struct Case {
    const char* name;
    std::string script;
    int signal;
  };
  // In the first script exec puts sleep in the shell's place, so the stop signal ends the child
  // itself. In the second the shell ignores SIGTERM, and so does the sleep it starts, which leaves
  // only the SIGKILL after the grace.
  const Case cases[] = {
      {"stops on the stop signal", "touch " + ready + "; exec sleep 30", SIGTERM},
      {"killed after the grace", "trap '' TERM; touch " + ready + "; sleep 30 & wait", SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file left from the previous case would set off the cancel before this script has set its
    // trap.
    std::filesystem::remove(ready);
    Command cmd = Shell(c.script);
    cmd.wait_delay = milliseconds(200);
    // Cancelled once the script is past its set-up.
    auto [call, cancel] = ctx::WithCancel(ctx::Background());
    std::thread canceller([&ready, cancel = cancel] {
      EXPECT_TRUE(testsupport::WaitUntil("the script is set up", [&] { return std::filesystem::exists(ready); }));
      cancel();
    });
    Outcome o = proc::Run(call, cmd);
    canceller.join();
    EXPECT_TRUE(errs::Is(o.error, ctx::ErrCanceled)) << o.error;
    EXPECT_EQ(o.signal, c.signal);
  }

  // A deadline ends the run the same way.
  auto [call, cancel] = ctx::WithTimeout(ctx::Background(), milliseconds(100));
  Outcome o = proc::Run(call, Shell("exec sleep 30"));
  EXPECT_TRUE(errs::Is(o.error, ctx::ErrDeadlineExceeded)) << o.error;
  EXPECT_EQ(o.error.message(), "context deadline exceeded");
}

// The child is started all the same, as Run looks at the context only in Wait; it is then stopped
// at once rather than after 30 seconds.
TEST(ChildTest, CancelledBeforeStart) {
  auto [call, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  Outcome o = proc::Run(call, Shell("sleep 30"));
  EXPECT_TRUE(errs::Is(o.error, ctx::ErrCanceled)) << o.error;
}

TEST(ChildTest, OutputHeldAfterExit) {
  // The background job keeps standard output open after the shell exits.
  Command cmd = Shell("sleep 30 & echo $!");
  cmd.wait_delay = milliseconds(200);
  Outcome o = proc::Run(ctx::Background(), cmd);
  EXPECT_TRUE(errs::Is(o.error, ErrWaitDelay)) << o.error;
  // The shell itself ended well; only the held output makes this an error.
  EXPECT_EQ(o.exit_code, 0);
  ASSERT_FALSE(o.out.empty());
  // The script printed the job's pid, and the cut removes the line feed after it.
  std::string job = "/proc/" + o.out.substr(0, o.out.size() - 1) + "/stat";
  // Killed with the group: gone, or a zombie waiting for its new parent.
  EXPECT_TRUE(testsupport::WaitUntil("the background job has gone", [&] {
    std::string stat = testsupport::ReadFile(job);
    // The empty check comes first, because StatFields needs a ")" to start from.
    return stat.empty() || StatFields(stat)[0] == "Z";
  }));
}

// The script never ends by itself, so the run returns only because the limit stops it. The kept
// output is cut at exactly 1000 bytes, wherever a line or a read ended.
TEST(ChildTest, OutputLimit) {
  Command cmd = Shell("while :; do echo yyyyyyyyyyyyyyyyyyyyyyyyyyyyy; done");
  cmd.max_output = 1000;
  Outcome o = proc::Run(ctx::Background(), cmd);
  EXPECT_TRUE(errs::Is(o.error, ErrOutputLimit)) << o.error;
  EXPECT_EQ(o.out.size(), 1000u);
}

TEST(ChildTest, DiscardedStreams) {
  // Without input, standard input is the null device, so read fails at once and "eof" is printed.
  Command cmd = Shell("echo out; echo err >&2; read x || echo eof");
  cmd.capture_stderr = false;
  Outcome o = proc::Run(ctx::Background(), cmd);
  EXPECT_TRUE(o.error.ok()) << o.error;
  EXPECT_EQ(o.out, "out\neof\n");
  EXPECT_EQ(o.err, "");
}

TEST(ChildTest, UncapturedStreamsToADescriptor) {
  testsupport::TempDir dir;
  std::string path = dir / "out.log";
  // Opened with close-on-exec, yet the child can write to it, since the copy on its standard
  // stream does not carry that flag.
  sys::Fd log(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  ASSERT_TRUE(log);
  Command cmd = Shell("echo out; echo err >&2");
  cmd.capture_stderr = false;
  cmd.output_fd = log.get();
  Outcome o = proc::Run(ctx::Background(), cmd);
  EXPECT_TRUE(o.error.ok()) << o.error;
  EXPECT_EQ(o.out, "out\n");
  cmd.capture_stdout = false;
  // The same descriptor serves a second run, which shows that the first did not close it. The file
  // then holds "err" from the first run and both lines of the second.
  o = proc::Run(ctx::Background(), cmd);
  EXPECT_TRUE(o.error.ok()) << o.error;
  EXPECT_EQ(testsupport::ReadFile(path), "err\nout\nerr\n");
}

TEST(ChildTest, OutputToFunctions) {
  struct Case {
    const char* name;
    std::string script;
    bool by_line;
    std::vector<std::string> want_out;
  };
  std::string many;
  std::vector<std::string> many_lines;
  // The numbers and line feeds come to 108,894 bytes, more than a pipe holds by default, so they
  // arrive in several reads and lines are likely to be split between them.
  for (int i = 1; i <= 20000; i++) many_lines.push_back(std::to_string(i));
  const Case cases[] = {
      {"lines", "printf 'a\\nbb\\n\\nccc'", true, {"a", "bb", "", "ccc"}},
      {"lines across reads", "seq 1 20000", true, many_lines},
      {"a last empty line is no line", "printf 'x\\n'", true, {"x"}},
      {"pieces", "printf abc", false, {"abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> out, err;
    // "e2" has no line feed, so by line it can be delivered only at the end of the stream.
    Command cmd = Shell(c.script + "; echo e1 >&2; printf e2 >&2");
    cmd.by_line = c.by_line;
    cmd.on_stdout = [&](std::string_view s) { out.emplace_back(s); };
    cmd.on_stderr = [&](std::string_view s) { err.emplace_back(s); };
    Outcome o = proc::Run(ctx::Background(), cmd);
    ASSERT_TRUE(o.error.ok()) << o.error;
    EXPECT_EQ(o.out, "");  // handed on, not kept
    EXPECT_EQ(o.err, "");
    if (c.by_line) {
      EXPECT_EQ(out, c.want_out);
      EXPECT_EQ(err, (std::vector<std::string>{"e1", "e2"}));
    } else {
      // Where pieces are cut is not promised, so only their sum is compared.
      std::string joined;
      for (const std::string& piece : out) joined += piece;
      EXPECT_EQ(joined, c.want_out[0]);
    }
  }

  // Only one stream handed on: the other is kept as before.
  std::vector<std::string> lines;
  Command cmd = Shell("echo one; echo two >&2");
  cmd.by_line = true;
  cmd.on_stderr = [&](std::string_view s) { lines.emplace_back(s); };
  Outcome o = proc::Run(ctx::Background(), cmd);
  EXPECT_EQ(o.out, "one\n");
  EXPECT_EQ(lines, std::vector<std::string>{"two"});
}

TEST(ChildTest, ExtraDescriptors) {
  // A pipe to the child on 3 (its input) and one back from it on 7 (a
  // readiness pipe, say). Nothing else reaches the child.
  int in[2], back[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(back, O_CLOEXEC), 0);
  ASSERT_EQ(write(in[1], "secret", 6), 6);
  // The text has no line feed, so the script's read ends only when the last write end is closed.
  close(in[1]);
  // A number far above 3 makes sure that the descriptor really has to be moved in the child.
  const int in_fd = fcntl(in[0], F_DUPFD_CLOEXEC, 40);
  close(in[0]);
  ASSERT_EQ(fcntl(back[1], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  // No pipeline: the shell would hold the pipe's descriptors while ls looks.
  Command cmd = Shell("read -r x <&3; echo \"got $x\"; echo ready >&7; ls /proc/$$/fd");
  cmd.extra_fds = {{3, in_fd}, {7, back[1]}};
  Outcome o = proc::Run(ctx::Background(), cmd);
  // With our write end closed, the read below returns 0 instead of hanging if the child wrote
  // nothing.
  close(back[1]);
  ASSERT_TRUE(o.error.ok()) << o.error;
  // Nothing shows between 3 and 7 or above, so the gap and the temporary copies were closed.
  EXPECT_EQ(o.out, "got secret\n0\n1\n2\n3\n7\n");
  char buf[16] = {};
  EXPECT_EQ(read(back[0], buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "ready\n");
  // Still the caller's, and still close-on-exec here.
  EXPECT_EQ(fcntl(in_fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  close(in_fd);
  close(back[0]);

  cmd.extra_fds = {{3, 0}, {3, 1}};
  EXPECT_EQ(proc::Run(ctx::Background(), cmd).error.message(), "proc: descriptor 3 given twice");
  cmd.extra_fds = {{2, 0}};
  EXPECT_EQ(proc::Run(ctx::Background(), cmd).error.message(), "proc: descriptor 2 is below 3");
  // No such descriptor is open here, so copying it fails before anything is started.
  cmd.extra_fds = {{3, 9999}};
  EXPECT_FALSE(proc::Run(ctx::Background(), cmd).error.ok());
}

TEST(ChildTest, DestroyedWithoutWaitKillsTheChild) {
  pid_t pid;
  {
    errs::Result<Child> child = Child::Start(Shell("sleep 30"));
    ASSERT_TRUE(child.ok()) << child.error();
    pid = child->pid();
    // Both handles go at the end of this block, but only the moved-to one still owns the process.
    Child moved = std::move(*child);
    EXPECT_EQ(moved.pid(), pid);
  }
  // Signal 0 only asks whether the process exists. A killed but unreaped child would still answer,
  // so the failure shows that it was reaped too.
  EXPECT_EQ(kill(pid, 0), -1);  // reaped, so the id is free
}

TEST(ChildTest, ReleasedChildRunsOn) {
  Command cmd = Shell("sleep 30");
  cmd.new_session = true;
  // Release closes our pipe ends, so a child meant to run on should not depend on them.
  cmd.capture_stdout = cmd.capture_stderr = false;
  pid_t pid;
  {
    errs::Result<Child> child = Child::Start(cmd);
    ASSERT_TRUE(child.ok()) << child.error();
    pid = child->Release();
    EXPECT_EQ(child->pid(), -1);
  }
  // The handle has been destroyed by now, and the process is still there.
  EXPECT_EQ(kill(pid, 0), 0);
  kill(pid, SIGKILL);
  // The released process is still a child of this one, so the test has to reap it itself.
  EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
}

}  // namespace
}  // namespace corvane::proc
