/*
 * Tests the environment git runs in, the small text helpers and the runner itself. The helpers are
 * checked on tables of cases, while the runner tests take a clone and Git objects from a Sandbox,
 * some with a git that hangs, holds its output open or prints junk. Failures are read back through
 * ExitCode, StderrOf, errs::Is and often the exact message, so a change to the wording of errors
 * shows up here too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>

#include "core/internal/gitx/env.h"
#include "core/internal/gitx/git.h"
#include "core/internal/gitx/test_repo.h"
#include "core/internal/proc/child.h"

namespace corvane::gitx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(EnvironTest, DropsRepositoryVariablesOnly) {
  // GIT_DIRX and git_dir show that names match whole and by case; the bare "GIT_DIR" shows that an
  // entry without '=' is dropped as well.
  Git git{std::vector<std::string>{"GIT_DIR=/x", "GIT_WORK_TREE=/y", "GIT_INDEX_FILE=/z", "GIT_COMMON_DIR=/c",
                                   "GIT_DIRX=kept", "git_dir=kept", "GIT_DIR", "GIT_REPLACE_REF_BASE=r",
                                   "HOME=/h", "GIT_AUTHOR_NAME=kept"}};
  EXPECT_THAT(git.Environ({}), ElementsAre("GIT_DIRX=kept", "git_dir=kept", "HOME=/h", "GIT_AUTHOR_NAME=kept",
                                           "GIT_TERMINAL_PROMPT=0"));
  std::vector<std::string> all(kRepoEnvVars.begin(), kRepoEnvVars.end());
  for (std::string& name : all) name += "=1";
  EXPECT_THAT(WithoutRepoEnv(all), ElementsAre());
}

TEST(EnvironTest, LaterEntriesWinAndAppearOnce) {
  // The base's GIT_TERMINAL_PROMPT=1 loses to the runner's 0, and its LC_ALL to the extra one. A
  // replaced entry moves to the later place, so A=1 comes first.
  Git git{std::vector<std::string>{"GIT_TERMINAL_PROMPT=1", "LC_ALL=de_DE.UTF-8", "A=1"}};
  EXPECT_THAT(git.Environ({"LC_ALL=C"}), ElementsAre("A=1", "GIT_TERMINAL_PROMPT=0", "LC_ALL=C"));
}

TEST(EnvironTest, EmptyAndAbsentBase) {
  EXPECT_THAT(Git{std::vector<std::string>{}}.Environ({}), ElementsAre("GIT_TERMINAL_PROMPT=0"));
  EXPECT_THAT(Git{std::vector<std::string>{}}.Environ({"X=1"}), ElementsAre("GIT_TERMINAL_PROMPT=0", "X=1"));
  setenv("GITX_ENVIRON_TEST", "here", 1);
  setenv("GIT_INDEX_FILE", "/elsewhere", 1);
  // A Git made without a base takes the process environment, so the variables are set first.
  // GIT_INDEX_FILE is removed right after, or git commands in later tests would inherit it.
  std::vector<std::string> env = Git{}.Environ({});
  unsetenv("GIT_INDEX_FILE");
  EXPECT_NE(std::find(env.begin(), env.end(), "GITX_ENVIRON_TEST=here"), env.end());
  EXPECT_EQ(std::find_if(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("GIT_INDEX_FILE="); }),
            env.end());
  EXPECT_EQ(env.back(), "GIT_TERMINAL_PROMPT=0");
}

TEST(LabelTest, Cases) {
  struct Case {
    std::vector<std::string> args;
    std::string label;
  };
  const Case cases[] = {
      {{"--no-optional-locks", "status", "--porcelain"}, "status"},
      {{"symbolic-ref", "--short", "HEAD"}, "symbolic-ref"},
      {{"worktree", "remove", "--force", "--", "/p"}, "worktree remove"},
      {{"worktree", "add", "--", "/p", "main"}, "worktree add"},
      {{"worktree"}, "worktree"},
      {{"--version"}, "--version"},
      {{"-a", "-b"}, "-b"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Label(c.args), c.label) << ::testing::PrintToString(c.args);
}

TEST(PlainBranchNameTest, Cases) {
  // Passing does not mean that git takes the name: git refuses "x.lock" and "a/". "\xff" is not
  // valid UTF-8, yet it passes like any byte from 0x80 up.
  for (const char* ok : {"feature/login", "über", "x@y", "main", "x.lock", "a/", "\xff"}) {
    EXPECT_TRUE(PlainBranchName(ok)) << ok;
  }
  for (const char* bad : {"", "HEAD", "-x", "a..b", "x@{1}", "a b", "a:b", "a+b", "a~1", "a^", "a*", "a?", "a[1]",
                          "a\\b", "a\tb", "a\x7f", "a\nb"}) {
    EXPECT_FALSE(PlainBranchName(bad)) << strfmt::Quote(bad);
  }
}

TEST(FullObjectNameTest, Cases) {
  const std::string sha1(40, 'a'), sha256(64, '0');
  EXPECT_TRUE(FullObjectName(sha1));
  EXPECT_TRUE(FullObjectName(sha256));
  EXPECT_TRUE(FullObjectName("0123456789abcdef0123456789abcdef01234567"));
  for (const std::string& bad : {std::string(39, 'a'), std::string(41, 'a'), std::string(63, 'a'),
                                 "A" + std::string(39, 'a'), std::string("abc1234"), std::string(),
                                 "g" + std::string(39, 'a')}) {
    EXPECT_FALSE(FullObjectName(bad)) << bad;
  }
}

// Every call goes through -C <absolute folder>, reads nothing, never sees
// the variables that point git elsewhere, and has prompts off; the calls
// that match git's text run in the C locale.
TEST(RunnerTest, EveryCallIsConfined) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  box.Sh(repo, "mkdir -p sub && git branch feature");
  Git git = box.git();
  ctx::Context bg;
  box.Calls();

  // Asked from a subfolder, which is why the loop below accepts repo/sub as a -C folder.
  ASSERT_TRUE(git.Queries().Toplevel(bg, repo + "/sub").ok());
  ASSERT_TRUE(git.Queries().CurrentBranch(bg, repo).ok());
  ASSERT_TRUE(git.Queries().DefaultBranch(bg, repo).ok());
  ASSERT_TRUE(git.Queries().Dirty(bg, repo).ok());
  ASSERT_TRUE(git.Tree().DiffStat(bg, repo, "HEAD").ok());
  ASSERT_TRUE(git.Queries().Branches(bg, repo).ok());
  ASSERT_TRUE(git.Queries().Remotes(bg, repo).ok());
  ASSERT_TRUE(git.Queries().Upstream(bg, repo).ok());
  ASSERT_TRUE(git.Queries().AheadBehind(bg, repo, "HEAD", "origin/main").ok());
  ASSERT_TRUE(git.Changes().Fetch(bg, repo, "origin", "main").ok());
  ASSERT_TRUE(git.Worktrees().WorktreeCheckout(bg, repo, box / "wt", "feature").ok());
  ASSERT_TRUE(git.Worktrees().Worktrees(bg, box / "wt").ok());

  std::vector<Call> calls = box.Calls();
  // The twelve calls above make more than twelve git runs, as some methods need several. The bound
  // also keeps the loop from passing on an empty list.
  ASSERT_GE(calls.size(), 14u);
  for (const Call& c : calls) {
    ASSERT_GE(c.args.size(), 3u);
    EXPECT_EQ(c.args[0], "-C");
    EXPECT_THAT(c.args[1], StartsWith("/"));
    EXPECT_TRUE(c.args[1] == repo || c.args[1] == repo + "/sub" || c.args[1] == box / "wt") << c.args[1];
    EXPECT_EQ(c.stdin_target, "/dev/null");
    EXPECT_THAT(c.env, StartsWith("GIT_DIR=- GIT_WORK_TREE=- GIT_INDEX_FILE=- GIT_TERMINAL_PROMPT=0 LC_ALL="));
    bool wants_c = c.args[2] == "symbolic-ref" ||
                   (c.args[2] == "rev-parse" && (c.args[3] == "--show-toplevel" || c.args[3] == "--abbrev-ref"));
    // Checked both ways: the calls picked out above must have LC_ALL=C and the others must not, so
    // that people see messages in their own language.
    EXPECT_EQ(c.env.ends_with("LC_ALL=C"), wants_c) << c.args[2] << " " << c.env;
  }
  // Nothing leaked into the repository GIT_DIR named.
  EXPECT_FALSE(std::filesystem::exists(box / "elsewhere"));
}

TEST(RunnerTest, NotARepository) {
  Sandbox box;
  std::string plain = box.root() + "/plain";
  box.Sh(box.root(), "mkdir plain");
  Git git = box.git();
  ctx::Context bg;

  auto top = git.Queries().Toplevel(bg, plain);
  // Toplevel treats a folder outside any repository as an answer, ok with no value; CurrentBranch
  // reports the same folder as an error.
  ASSERT_TRUE(top.ok()) << top.error();
  EXPECT_FALSE(top->has_value());

  auto branch = git.Queries().CurrentBranch(bg, plain);
  ASSERT_FALSE(branch.ok());
  EXPECT_EQ(ExitCode(branch.error()), 128);
  EXPECT_EQ(FailureOf(branch.error())->label, "symbolic-ref");
  // The English text can be compared because symbolic-ref runs in the C locale; the worktree
  // listing below does not, so only the shape of its message is checked.
  EXPECT_THAT(StderrOf(branch.error()), StartsWith("fatal: not a git repository"));
  EXPECT_EQ(branch.error().message(), "git symbolic-ref: " + StderrOf(branch.error()) + ": exit status 128");
  EXPECT_TRUE(errs::Is(branch.error(), proc::ErrExit));

  auto list = git.Worktrees().Worktrees(bg, plain);
  ASSERT_FALSE(list.ok());
  // The sandbox's git runs under LC_ALL=de_DE.UTF-8: where that locale is
  // installed, messages people read come in German.
  EXPECT_EQ(list.error().message(), "git worktree list: " + StderrOf(list.error()) + ": exit status 128");
  EXPECT_FALSE(StderrOf(list.error()).empty());

  // The missing folder is noticed by git's own -C, not by the runner, so this is an ordinary exit
  // with 128.
  auto missing = git.Queries().Dirty(bg, box.root() + "/nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message(), StartsWith("git status: " + StderrOf(missing.error())));
  EXPECT_THAT(StderrOf(missing.error()), HasSubstr("/nowhere"));
  EXPECT_EQ(ExitCode(missing.error()), 128);
}

TEST(RunnerTest, HangingGitIsKilledAtItsLimit) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  ctx::Context bg;
  auto start = std::chrono::steady_clock::now();
  // The label skips --no-optional-locks, so the message starts with "git status". git is killed
  // and does not exit by itself, hence the -1, and StderrOf gives the context's message.
  auto out = box.git("hang").Run(bg, repo, std::chrono::milliseconds(500), {"--no-optional-locks", "status"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "git status: context deadline exceeded: signal: killed");
  EXPECT_TRUE(errs::Is(out.error(), ctx::ErrDeadlineExceeded));
  EXPECT_EQ(ExitCode(out.error()), -1);
  EXPECT_EQ(StderrOf(out.error()), "context deadline exceeded");
  // Far above the 500 ms limit, to leave room for a slow machine.
  EXPECT_LT(took, std::chrono::seconds(10));

  // The caller's context ends a method the same way; a cancel reads so.
  auto [call, cancel] = ctx::WithTimeout(bg, std::chrono::milliseconds(300));
  // Here the caller's 300 ms end the run: RunEnv derives its own timeout from the caller's
  // context, so whichever comes first counts.
  auto fetch = box.git("hang").Changes().Fetch(call, repo, "origin", "main");
  EXPECT_EQ(fetch.message(), "git fetch: context deadline exceeded: signal: killed");
  auto [gone, stop] = ctx::WithCancel(bg);
  stop();
  auto branch = box.git("hang").Queries().CurrentBranch(gone, repo);
  ASSERT_FALSE(branch.ok());
  EXPECT_TRUE(errs::Is(branch.error(), ctx::ErrCanceled));
  EXPECT_EQ(StderrOf(branch.error()), "context canceled");
}

TEST(RunnerTest, OutputHeldOpenAfterExitFails) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  auto start = std::chrono::steady_clock::now();
  // This git exits, but its output stays open until wait_delay runs out. The error is ErrWaitDelay
  // and not ErrExit, so there is no exit code, and the empty stderr leaves ": :" in the message.
  auto out = box.git("hold").Run(ctx::Context(), repo, kTimeLimit, {"status"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(errs::Is(out.error(), proc::ErrWaitDelay));
  EXPECT_EQ(ExitCode(out.error()), -1);
  EXPECT_EQ(out.error().message(), "git status: : proc: output still open after exit");
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(RunnerTest, JunkOutputIsATypedError) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  Git junk = box.git("junk");
  ctx::Context bg;

  // The runs themselves succeed; it is the methods that reject what they read and wrap ErrOutput.
  auto ab = junk.Queries().AheadBehind(bg, repo, "HEAD", "origin/main");
  ASSERT_FALSE(ab.ok());
  EXPECT_TRUE(errs::Is(ab.error(), ErrOutput));
  EXPECT_THAT(ab.error().message(), StartsWith("git rev-list: "));

  auto branches = junk.Queries().Branches(bg, repo);
  ASSERT_FALSE(branches.ok());
  EXPECT_TRUE(errs::Is(branches.error(), ErrOutput));
  EXPECT_EQ(branches.error().message(), "git for-each-ref: unexpected line \"junk\"");

  auto diff = junk.Tree().DiffStat(bg, repo, "HEAD");
  ASSERT_FALSE(diff.ok());
  EXPECT_EQ(diff.error().message(), "git diff: unexpected numstat line");
  EXPECT_TRUE(errs::Is(diff.error(), ErrOutput));
}

TEST(RunnerTest, GitThatCannotStart) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  const char* path = getenv("PATH");
  // Copied, since setenv may invalidate the pointer getenv returned.
  std::string old = path;
  setenv("PATH", (box.root() + "/no-bin").c_str(), 1);
  auto out = box.git().Run(ctx::Context(), repo, kTimeLimit, {"status"});
  // Restored before the first ASSERT, which returns on failure and would leave later tests without
  // git.
  setenv("PATH", old.c_str(), 1);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(ExitCode(out.error()), -1);
  // No git ran, so there is no stderr to report; the reason in the message comes from the errno of
  // the failed start.
  EXPECT_EQ(StderrOf(out.error()), "");
  EXPECT_TRUE(errs::Is(out.error(), ErrNoGit));
  EXPECT_EQ(out.error().message(), "git status: cannot run git: no such file or directory; install git, or put it "
                                   "on orvikd's PATH (" + box.root() + "/no-bin)");
}

TEST(RunnerTest, OutputUnchangedOnSuccess) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  auto out = box.git().Run(ctx::Context(), repo, kTimeLimit, {"rev-parse", "--abbrev-ref", "HEAD"});
  ASSERT_TRUE(out.ok()) << out.error();
  // The trailing newline is kept: trimming is left to the caller.
  EXPECT_EQ(*out, "main\n");
}

}  // namespace
}  // namespace corvane::gitx
