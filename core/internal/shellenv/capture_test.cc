/*
 * Tests the capture of a login shell's environment, from parsing fixed strings up to running real
 * processes. The CaptureTest fixture points HOME at a temporary folder, so that real shells read
 * start-up files written there, and it can write small scripts that play the shell and misbehave
 * in a chosen way. The tests cover time limits, cancelling, failed runs and background jobs that
 * hold the output open. The last one runs the same command on an event loop and expects the result
 * that Capture gives.
 */
#include "core/internal/shellenv/capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/internal/loop/loop.h"
#include "core/internal/proc/child.h"
#include "core/internal/proc/runner.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"

namespace corvane::shellenv {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::string_literals;

const std::string kMarker("\0ORVIK-ENV\0", 11);

TEST(ParseEnvTest, Cases) {
  struct Case {
    const char* name;
    std::string output;
    Env want;
  };
  // The s suffix keeps the zero bytes inside the literals, where a plain C string would end at the
  // first. In "junk\0=v\0\0A=\0" the pieces are "junk", "=v", an empty one and "A="; only the last
  // has a key before its '=', and an empty value is allowed.
  const Case cases[] = {
      {"plain", kMarker + "A=1\0B=2\0"s, {"A=1", "B=2"}},
      {"greeting before the marker", "Welcome!\nA=0\0"s + kMarker + "A=1\0"s, {"A=1"}},
      {"the last marker counts", kMarker + "A=1\0"s + kMarker + "B=2\0"s, {"B=2"}},
      {"a value with new lines stays whole", kMarker + "F=a\nb=c\n\0"s, {"F=a\nb=c\n"}},
      {"pieces without a key are dropped", kMarker + "junk\0=v\0\0A=\0"s, {"A="}},
      {"no final zero byte", kMarker + "A=1\0B=2"s, {"A=1", "B=2"}},
      {"no marker", "A=1\0B=2\0"s, {}},
      {"half a marker", "\0ORVIK-ENV"s + "A=1\0"s, {}},
      {"marker only", kMarker, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseEnv(c.output), c.want) << c.name;
}

TEST(LoginShellTest, Choice) {
  EXPECT_EQ(ChooseShell("/usr/bin/zsh", "/bin/bash"), "/usr/bin/zsh");
  EXPECT_EQ(ChooseShell("zsh", "/bin/bash"), "/bin/bash");  // relative: ignored
  EXPECT_EQ(ChooseShell("", "/bin/bash"), "/bin/bash");
  EXPECT_EQ(ChooseShell("", ""), "/bin/sh");
  // The real answer depends on the machine and its user, so only the leading slash is checked.
  EXPECT_THAT(LoginShell(ctx::Background()), StartsWith("/"));
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    // Copied, because the setenv below may invalidate the pointer that getenv returned. The
    // optional stays empty when HOME was not set, which TearDown tells apart from a HOME that was
    // set but empty.
    if (home != nullptr) saved_home_ = home;
    // BaseEnv hands the shell this HOME, so the start-up files below are
    // the ones it reads.
    setenv("HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_) {
      setenv("HOME", saved_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

  void Write(const std::string& name, const std::string& content) { tmp_.Write(name, content); }
  // A stand-in for a login shell: a script given "-ilc" and the command.
  std::string FakeShell(const std::string& body) {
    // The path is the same on each call, so a later script replaces an earlier one: run one fake
    // shell before making the next. The script sees "-ilc" as $1 and the capture command as $2,
    // and ignores both unless its body uses them.
    std::string path = root_ + "/fake-shell";
    Write("fake-shell", "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }

  testsupport::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it: members are initialised in the order
  // of their declaration.
  std::string root_ = tmp_.path();
  std::optional<std::string> saved_home_;
};

TEST_F(CaptureTest, RealLoginShells) {
  // The echoed greetings come out before the marker and must not reach the result. MULTI holds a
  // real line break, which survives because env -0 ends entries with zero bytes.
  Write(".bash_profile", "echo 'hello from bash_profile'\nexport FROM_PROFILE=bash\nexport MULTI=$'a\\nb'\n");
  Write(".zprofile", "echo 'hello from zprofile'\nexport FROM_PROFILE=zsh\n");
  Write(".zshrc", "export FROM_RC=zsh\n");
  for (std::string shell : {"/bin/bash", "/usr/bin/zsh"}) {
    SCOPED_TRACE(shell);
    if (access(shell.c_str(), X_OK) != 0) {
      // A missing shell fails the test, but the loop goes on so that the other shell is still
      // tried.
      ADD_FAILURE() << shell << " is missing: scripts/install-deps installs it";
      continue;
    }
    errs::Result<Env> env = Capture(ctx::Background(), shell);
    ASSERT_TRUE(env.ok()) << env.error();
    std::string name = shell.substr(shell.rfind('/') + 1);
    EXPECT_THAT(*env, Contains("FROM_PROFILE=" + name));
    EXPECT_THAT(*env, Contains("HOME=" + root_));
    EXPECT_TRUE(Lookup(*env, "PATH"));
    if (name == "bash") {
      EXPECT_THAT(*env, Contains("MULTI=a\nb"));
    } else {
      // Only .zshrc sets this, and zsh reads that file in interactive shells, so the entry shows
      // that the -i flag took effect.
      EXPECT_THAT(*env, Contains("FROM_RC=zsh"));
    }
  }
}

TEST_F(CaptureTest, ShellThatNeverReturnsIsStopped) {
  struct Case {
    const char* name;
    const char* body;
  };
  // An ignored signal stays ignored in the commands a shell starts, so in the second case the
  // sleep survives SIGTERM as well and only SIGKILL ends the group.
  const Case cases[] = {
      {"sleeps", "sleep 30"},
      {"ignores SIGTERM", "trap '' TERM; sleep 30 & wait; wait"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errs::Result<Env> env = Capture(ctx::Background(), FakeShell(c.body), std::chrono::milliseconds(200));
    ASSERT_FALSE(env.ok());
    EXPECT_THAT(env.error().message(), StartsWith("run login shell: "));
    EXPECT_TRUE(errs::Is(env.error(), ctx::ErrDeadlineExceeded)) << env.error();
  }

  // The caller's context counts too.
  auto [call, cancel] = ctx::WithCancel(ctx::Background());
  // Capture blocks the calling thread, so the cancel has to come from another one. It fires after
  // 100 ms, well before the default limit of five seconds.
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  errs::Result<Env> env = Capture(call, FakeShell("sleep 30"));
  // Joined before the assertions, since a failed ASSERT returns from the test and destroying a
  // thread that is still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(env.ok());
  EXPECT_TRUE(errs::Is(env.error(), ctx::ErrCanceled)) << env.error();
}

TEST_F(CaptureTest, FailuresGiveNoHalfEnvironment) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // In the third case $2 is the capture command itself, so a full environment is printed and must
  // still be refused because of the exit status. An empty body stands for a shell path that does
  // not exist.
  const Case cases[] = {
      {"no marker", "echo just junk", "login shell printed no environment"},
      {"marker but no entry", "printf '\\000ORVIK-ENV\\000junk\\000'", "login shell printed no environment"},
      {"non-zero exit after the environment", "exec /bin/bash -c \"$2; exit 3\"",
       "run login shell: exit status 3"},
      {"cannot start", "", ""},
      {"prints without end", "exec yes", "run login shell: proc: output too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shell = c.body.empty() ? root_ + "/missing-shell" : FakeShell(c.body);
    errs::Result<Env> env = Capture(ctx::Background(), shell);
    ASSERT_FALSE(env.ok());
    if (c.error.empty()) {
      EXPECT_THAT(env.error().message(), StartsWith("run login shell: start " + shell));
    } else {
      EXPECT_EQ(env.error().message(), c.error);
    }
  }
  errs::Result<Env> none = Capture(ctx::Background(), FakeShell("exit 0"));
  EXPECT_TRUE(errs::Is(none.error(), ErrNoEnvironment));
}

TEST_F(CaptureTest, BackgroundJobHoldingOutput) {
  // The job keeps standard output open after the shell exits: what was
  // printed is used, and the job is killed with the shell's group.
  std::string pid_file = root_ + "/job.pid";
  errs::Result<Env> env = Capture(
      ctx::Background(),
      FakeShell("printf 'greeting\\000ORVIK-ENV\\000A=1\\000B=2\\000'; sleep 30 & echo $! > " + pid_file));
  ASSERT_TRUE(env.ok()) << env.error();
  EXPECT_THAT(*env, ElementsAre("A=1", "B=2"));

  // atoi gives 0 for an empty or unreadable number, which the next check refuses before the value
  // is used as a process id.
  pid_t job = static_cast<pid_t>(std::atoi(testsupport::ReadFile(pid_file).c_str()));
  ASSERT_GT(job, 0);
  EXPECT_TRUE(testsupport::WaitUntil("the background job is gone", [&] {
    std::string line = testsupport::ReadFile("/proc/" + std::to_string(job) + "/stat");
    // The state letter stands two places after the last ')', because the name in parentheses may
    // itself hold one: in "1234 (sleep) Z" the ')' is at 11 and the Z at 13. A zombie counts as
    // gone, since it has been killed and only waits to be reaped.
    return line.empty() || line.substr(line.rfind(')') + 2, 1) == "Z";
  }));

  // Here nothing was printed before the output was cut off, so the wait error comes back and not
  // ErrNoEnvironment.
  errs::Result<Env> nothing = Capture(ctx::Background(), FakeShell("sleep 30 &"));
  ASSERT_FALSE(nothing.ok());
  EXPECT_TRUE(errs::Is(nothing.error(), proc::ErrWaitDelay)) << nothing.error();
  EXPECT_THAT(nothing.error().message(), StartsWith("run login shell: "));
}

TEST_F(CaptureTest, CommandAndResultOnALoopMatchCapture) {
  // A caller with a loop runs the command itself: the same environment, or
  // the same error, as Capture gives.
  Write(".bash_profile", "echo 'hello from bash_profile'\nexport FROM_PROFILE=bash\n");
  struct Case {
    const char* name;
    std::string shell;
    std::string want;  // an entry of the environment
  };
  const Case cases[] = {
      {"real bash", "/bin/bash", "FROM_PROFILE=bash"},
      {"greeting and held output", FakeShell("printf 'hi\\000ORVIK-ENV\\000A=1\\000'; sleep 30 &"), "A=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errs::Result<Env> direct = Capture(ctx::Background(), c.shell);
    auto lp = loop::Loop::New();
    ASSERT_TRUE(lp.ok()) << lp.error();
    // Stays empty until the callback runs, so the check after the loop also catches a callback
    // that was never called.
    std::optional<errs::Result<Env>> looped;
    {
      proc::Runner runner(**lp, 1);
      auto [run, cancel] = ctx::WithTimeout(ctx::Background(), kCaptureLimit);
      runner.Start(run, CaptureCommand(c.shell), [&](proc::Outcome out) {
        looped = CaptureResult(out);
        (*lp)->Stop();
      });
      ASSERT_TRUE((*lp)->Run().ok());
    }
    ASSERT_TRUE(looped);
    // Both must agree on success before either is dereferenced below.
    ASSERT_EQ(looped->ok(), direct.ok());
    if (direct.ok()) {
      EXPECT_EQ(**looped, *direct);
      EXPECT_THAT(**looped, Contains(c.want));
    } else {
      EXPECT_EQ(looped->error().message(), direct.error().message());
    }
  }

  // An outcome made by hand shows the error wrapping without running a process or waiting for a
  // limit.
  proc::Outcome timed_out;
  timed_out.error = ctx::ErrDeadlineExceeded;
  errs::Result<Env> env = CaptureResult(timed_out);
  ASSERT_FALSE(env.ok());
  EXPECT_EQ(env.error().message(), "run login shell: context deadline exceeded");
}

}  // namespace
}  // namespace corvane::shellenv
