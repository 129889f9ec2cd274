/*
 * Tests the shared test helpers against the real system: folders, files, child programs, a
 * terminal, polling and a clock moved by hand. The helpers also serve one another here: TempDir
 * holds the files that ReadFile and WriteFile work on, and FileMode checks the modes TempDir sets.
 * Where a helper reports trouble as a test failure, EXPECT_NONFATAL_FAILURE catches it so that the
 * report itself can be checked.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/internal/testsupport/fake_clock.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/pty.h"
#include "core/internal/testsupport/run.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"

namespace corvane::testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TempDirTest, PrivateUnderTmpdirAndRemovedWhole) {
  TempDir outer;
  const char* saved = getenv("TMPDIR");
  // Copied, since the setenv below may invalidate the pointer that getenv returned.
  std::string saved_value = saved ? saved : "";
  // The trailing slash sends TempDir through the loop that strips it; the exact path comparisons
  // below count on a single slash.
  setenv("TMPDIR", (outer.path() + "/").c_str(), 1);
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    EXPECT_EQ(fs::path(path).parent_path(), outer.path());
    EXPECT_EQ(FileMode(path), 0700u);
    std::string file = dir.Write("a/b/c.txt", "bytes");
    EXPECT_EQ(file, path + "/a/b/c.txt");
    EXPECT_EQ(ReadFile(dir / "a/b/c.txt"), "bytes");
    EXPECT_EQ(dir.Mkdir("d/e"), path + "/d/e");
    EXPECT_TRUE(fs::is_directory(path + "/d/e"));
    // Folders a test closed up are still removed.
    ASSERT_EQ(chmod((path + "/a/b").c_str(), 0), 0);
    // The inner folder is closed first: with a at mode 0, a user other than root could no longer
    // reach b. Removal has to go the other way, opening a before it can find b.
    ASSERT_EQ(chmod((path + "/a").c_str(), 0), 0);
  }
  EXPECT_FALSE(fs::exists(path));
  if (saved) {
    setenv("TMPDIR", saved_value.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST(TempDirTest, SharedIsUnderTmpAndOpenToOthers) {
  TempDir dir(Reach::kEveryone);
  EXPECT_EQ(fs::path(dir.path()).parent_path(), "/tmp");
  EXPECT_EQ(FileMode(dir.path()), 0755u);
}

// Follows one folder through both kinds of move. Construction hands it to b and leaves a empty;
// the assignment then removes it before b takes over the new folder.
TEST(TempDirTest, MovedFolderIsRemovedOnce) {
  TempDir a;
  std::string path = a.path();
  TempDir b(std::move(a));
  EXPECT_EQ(b.path(), path);
  EXPECT_TRUE(a.path().empty());
  b = TempDir();
  EXPECT_FALSE(fs::exists(path));
}

TEST(FileTest, ReadWriteAndMode) {
  TempDir dir;
  std::string path = dir / "f";
  // A file that does not exist reads as empty and has mode 0, without a test failure.
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(FileMode(path), 0u);
  // The length is given because the literal holds a NUL; without it the string would end after the
  // a.
  std::string binary("a\0b\r\n", 5);
  WriteFile(path, binary);
  EXPECT_EQ(ReadFile(path), binary);
  WriteFile(path, "short");
  EXPECT_EQ(ReadFile(fs::path(path)), "short");
  // umask returns the mask it replaces, which is the one in force when the file was created. With
  // an old mask of 077 the expected mode is 0600.
  EXPECT_EQ(FileMode(path), 0644u & ~umask(022));
  // Files in /proc report a size of 0, so this holds only if the content is read to its end
  // instead of by the reported size.
  EXPECT_NE(ReadFile("/proc/self/stat"), "");
  // /proc refuses new files even to root, so the write fails for every user.
  EXPECT_NONFATAL_FAILURE(WriteFile("/proc/self/no-such-file", "x"), "write /proc/self/no-such-file");
}

TEST(RunTest, OutputAndExit) {
  proc::Command cmd;
  cmd.args = {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"};
  proc::Outcome r = RunProgram(cmd);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.exit_code, 3);
  // A nonzero exit status is itself an error, though the output and the status are still filled
  // in.
  EXPECT_TRUE(errs::Is(r.error, proc::ErrExit)) << r.error;
}

TEST(RunTest, StoppedAtTheLimit) {
  proc::Command cmd;
  cmd.args = {"/bin/sleep", "30"};
  cmd.wait_delay = 100ms;
  proc::Outcome r = RunProgram(cmd, 100ms);
  // The 30 s sleep is ended by SIGTERM at the 100 ms limit, so there is no exit status: exit_code
  // is -1 and signal tells how it ended.
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_TRUE(r.error);
}

TEST(RunTest, AsAnotherUser) {
  EXPECT_EQ(AsUser(65534, {"/bin/id", "-u"}),
            (std::vector<std::string>{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                      "/bin/id", "-u"}));
  // The argument list above can be checked by any user; running it cannot.
  if (getuid() != 0) GTEST_SKIP() << "needs root to change user";
  proc::Command cmd;
  cmd.args = AsUser(65534, {"/bin/sh", "-c", "id -u; id -g; id -G"});
  proc::Outcome r = RunProgram(cmd);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // One line each for the user, the group and the group list; the last holds a single number
  // because --clear-groups drops root's other groups.
  EXPECT_EQ(r.out, "65534\n65534\n65534\n");
}

TEST(PtyProgramTest, ProgramOnATerminalOfItsOwn) {
  // The size and a typed line reach the program; its status and the
  // terminal's modes are there after it ended.
  PtyProgram p({"/bin/sh", "-c", "stty size; read x; echo got $x; exit 4"},
               {"PATH=/usr/bin:/bin"}, 100, 30);
  // stty prints rows before columns, so a terminal made 100 wide and 30 high reads "30 100".
  ASSERT_TRUE(p.ReadUntil("30 100")) << p.Output();
  p.Write("hi\r");
  // The terminal echoes the typed hi by itself, so the test waits for "got hi", which only the
  // program prints.
  ASSERT_TRUE(p.ReadUntil("got hi")) << p.Output();
  EXPECT_EQ(p.Wait(), 4);
  EXPECT_NE(p.Modes().c_lflag & ICANON, 0u);
}

TEST(WaitTest, UntilTrueOrDeadline) {
  int calls = 0;
  EXPECT_TRUE(WaitUntil("three calls", [&] { return ++calls == 3; }));
  // Polling stops at the first true result, with no further call.
  EXPECT_EQ(calls, 3);
  ::testing::AssertionResult never = WaitUntil("the moon turns blue", [] { return false; }, 20ms);
  EXPECT_FALSE(never);
  EXPECT_STREQ(never.message(), "the moon turns blue: still not so after 20ms");
}

TEST(FakeClockTest, TimersFireInOrderAtTheirTime) {
  FakeClock clock;
  clock::Time t0 = clock.Now();
  EXPECT_EQ(t0, clock::Time::FromUnix(1800000000, 0));
  std::vector<std::string> fired;
  auto now = clock.NowFunc();
  auto after = clock.AfterFunc();
  after(300ms, [&] { fired.push_back("c@" + std::to_string(now().Sub(t0) / 1ms)); });
  clock.After(100ms, [&] {
    fired.push_back("a@" + std::to_string(clock.Now().Sub(t0) / 1ms));
    // A timer started by a timer fires within the same advance when due.
    clock.After(50ms, [&] { fired.push_back("b@" + std::to_string(clock.Now().Sub(t0) / 1ms)); });
  });
  auto stop = clock.After(200ms, [&] { fired.push_back("stopped"); });
  EXPECT_EQ(clock.Pending(), 3u);
  stop();
  EXPECT_EQ(clock.Pending(), 2u);
  clock.Advance(250ms);
  // Within this advance a fires at 100 ms and starts b, due at 100 + 50 = 150 ms. The timer for
  // 200 ms was stopped, and c waits for 300 ms. Inside a callback Now is the timer's own time, not
  // the end of the advance.
  EXPECT_EQ(fired, (std::vector<std::string>{"a@100", "b@150"}));
  EXPECT_EQ(clock.Now(), t0.Add(250ms));
  clock.Advance(50ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"a@100", "b@150", "c@300"}));
  EXPECT_EQ(clock.Pending(), 0u);
  stop();  // after the fact: nothing
}

TEST(FakeClockTest, StoppedTimersFireWhenAsked) {
  FakeClock clock(/*stopped_timers_fire=*/true);
  int fired = 0;
  auto stop = clock.After(10ms, [&] { fired++; });
  stop();
  // The stopped timer no longer counts as pending, yet it still fires when its time comes.
  EXPECT_EQ(clock.Pending(), 0u);
  clock.Advance(10ms);
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace corvane::testsupport
