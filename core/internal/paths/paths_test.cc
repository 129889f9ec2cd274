/*
 * Checks the computed layout and its creation on disk. The tests of Clean, Join and For compare
 * strings and need no real folder. EnsureTest gives each of its tests a temporary home, then reads
 * back the modes, or the error and what was left behind. The test of Default changes the
 * environment of the whole test process in steps, so the order of its lines matters.
 */
#include "core/internal/paths/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/internal/paths/join.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::paths {
namespace {

const channel::Channel kStable("stable");
const channel::Channel kDev("dev");

TEST(Join, CleansLexically) {
  struct Case {
    std::string in, want;
  };
  // The pairs cover relative, rooted and climbing paths. For "/a/b/../../.." the first two ".."
  // remove b and a, and the third is dropped at the root, leaving "/". The component "..." is an
  // ordinary name and stays.
  const Case cases[] = {
      {"", "."},            {"/", "/"},              {"//a//b/", "/a/b"},            {"a/./b/.", "a/b"},
      {"a/b/../c", "a/c"},  {"/../a", "/a"},         {"../../a", "../../a"},         {"a/../..", ".."},
      {"a/..", "."},        {"/a/b/../../..", "/"},  {".", "."},                     {"//", "/"},
      {"/tmp/", "/tmp"},    {"/tmp/./x", "/tmp/x"},  {"/tmp/x/..", "/tmp"},          {"/tmp/../x", "/x"},
      {"/..", "/"},         {"/../tmp/x", "/tmp/x"}, {"a/b/../c/", "a/c"},           {"a/../../b", "../b"},
      {"./a/./b/.", "a/b"}, {"/a/...", "/a/..."},    {"//tmp//x.png", "/tmp/x.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
  EXPECT_EQ(Join({"/home/u/", "./.orvik", "run"}), "/home/u/.orvik/run");
  EXPECT_EQ(Join({"", "a", "", "b"}), "a/b");
  EXPECT_EQ(Join({"", ""}), "");
}

TEST(Paths, ForBothChannels) {
  struct Case {
    channel::Channel ch;
    Paths want;
  };
  // The wanted values are written out in full and not built with Join, so a mistake in Join cannot
  // hide itself here. The initializers follow the order in which Paths declares its fields; a
  // field inserted there shifts the rows.
  const Case cases[] = {
      {kStable,
       {"/home/u", kStable, "/home/u/.orvik", "/home/u/.orvik/run", "/home/u/.local/share/Corvane",
        "/home/u/.config/corvane", "/home/u/.orvik/worktrees", "/home/u/.orvik/terminfo",
        "/home/u/.orvik/attachments", "/home/u/.orvik/shell-integration"}},
      {kDev,
       {"/home/u", kDev, "/home/u/.orvik-dev", "/home/u/.orvik-dev/run", "/home/u/.local/share/Corvane Dev",
        "/home/u/.config/corvane", "/home/u/.orvik-dev/worktrees", "/home/u/.orvik-dev/terminfo",
        "/home/u/.orvik-dev/attachments", "/home/u/.orvik-dev/shell-integration"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ch.str());
    // With no Env given, both XDG values are empty and State and Config fall back to folders under
    // home.
    Paths p = For("/home/u", c.ch);
    EXPECT_EQ(p.Home, c.want.Home);
    EXPECT_EQ(p.Channel, c.want.Channel);
    EXPECT_EQ(p.Root, c.want.Root);
    EXPECT_EQ(p.Run, c.want.Run);
    EXPECT_EQ(p.State, c.want.State);
    EXPECT_EQ(p.Config, c.want.Config);
    EXPECT_EQ(p.Worktrees, c.want.Worktrees);
    EXPECT_EQ(p.Terminfo, c.want.Terminfo);
    EXPECT_EQ(p.Attachments, c.want.Attachments);
    EXPECT_EQ(p.ShellIntegration, c.want.ShellIntegration);

    const std::string& run = c.want.Run;
    const std::string& state = c.want.State;
    EXPECT_EQ(p.DaemonSocket(), run + "/orvikd.sock");
    EXPECT_EQ(p.DaemonLock(), run + "/orvikd.lock");
    EXPECT_EQ(p.DaemonLog(), run + "/orvikd.log");
    EXPECT_EQ(p.SessionIO("abcdefghjkmn"), run + "/abcdefghjkmn.io");
    EXPECT_EQ(p.SessionCtl("abcdefghjkmn"), run + "/abcdefghjkmn.ctl");
    EXPECT_EQ(p.SessionLog("abcdefghjkmn"), run + "/abcdefghjkmn.log");
    EXPECT_EQ(p.Database(), state + "/corvane.db");
    EXPECT_EQ(p.EventLog(), state + "/events.jsonl");
    EXPECT_EQ(p.HookFallback(), state + "/hook-fallback.jsonl");
    EXPECT_EQ(p.CorruptLayouts(), state + "/layouts");
  }
}

// Each XDG value is judged by itself: in the second row the data home moves State while the empty
// config home leaves Config under home.
TEST(Paths, ForWithXDGFoldersAndUncleanHome) {
  struct Case {
    std::string home;
    Env env;
    channel::Channel ch;
    std::string state, config, run;
  };
  const Case cases[] = {
      {"/home/u", {"/data", "/conf/"}, kStable, "/data/Corvane", "/conf/corvane", "/home/u/.orvik/run"},
      {"/home/u", {"/data", ""}, kDev, "/data/Corvane Dev", "/home/u/.config/corvane", "/home/u/.orvik-dev/run"},
      // Relative XDG values are ignored.
      {"/home/u", {"data", "conf"}, kStable, "/home/u/.local/share/Corvane", "/home/u/.config/corvane",
       "/home/u/.orvik/run"},
      {"/home//u/./x/../", {}, kStable, "/home/u/.local/share/Corvane", "/home/u/.config/corvane",
       "/home/u/.orvik/run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home + " " + c.env.xdg_data_home + " " + c.env.xdg_config_home);
    Paths p = For(c.home, c.ch, c.env);
    // For stores home untouched and cleans just the paths it joins from it, so "/home//u/./x/../"
    // stays in Home while Run starts with "/home/u".
    EXPECT_EQ(p.Home, c.home);  // as given
    EXPECT_EQ(p.State, c.state);
    EXPECT_EQ(p.Config, c.config);
    EXPECT_EQ(p.Run, c.run);
  }
}

// Works on a real folder, since modes and symbolic links can't be checked on strings.
class EnsureTest : public ::testing::Test {
 protected:

  // Uses lstat so that a symbolic link to a folder fails the S_ISDIR check instead of passing as
  // its target. The mask keeps the permission bits together with the setuid, setgid and sticky
  // bits, so an unexpected special bit also shows up in the comparison with 0700.
  static mode_t Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
    return st.st_mode & 07777;
  }

  testsupport::TempDir tmp_;
  // Initialized from tmp_, so it must stay declared after it: members are built in the order of
  // their declaration.
  std::string home_ = tmp_.path();
};

// Runs Ensure twice on one home: first on an empty folder, then after the modes were widened,
// which shows that existing folders are narrowed again and not just accepted.
TEST_F(EnsureTest, CreatesPrivateFoldersAndRestoresThem) {
  Paths p = For(home_, kStable);
  ASSERT_TRUE(p.Ensure().ok());
  for (const std::string& dir : {p.Root, p.Run, p.Attachments, p.State}) EXPECT_EQ(Mode(dir), 0700u) << dir;
  EXPECT_EQ(p.State, home_ + "/.local/share/Corvane");
  // These four belong to the layout but must not appear as a side effect of Ensure.
  for (const std::string& dir : {p.Config, p.Worktrees, p.Terminfo, p.ShellIntegration}) {
    EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
  }

  for (const std::string& dir : {p.Run, p.Attachments, p.State}) ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_TRUE(p.Ensure().ok());
  for (const std::string& dir : {p.Run, p.Attachments, p.State}) EXPECT_EQ(Mode(dir), 0700u) << dir;
}

TEST_F(EnsureTest, RunAsSymbolicLinkFails) {
  Paths p = For(home_, kDev, Env{home_ + "/data", ""});
  // Root has to exist before the link can be placed at Run inside it.
  ASSERT_EQ(mkdir(p.Root.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((home_ + "/elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(symlink((home_ + "/elsewhere").c_str(), p.Run.c_str()), 0);
  EXPECT_EQ(p.Ensure().message(), "run directory: " + p.Run + " is a symbolic link");
  EXPECT_FALSE(std::filesystem::exists(p.Attachments));  // stopped at the first failure
}

// A plain file sits where the parent of State should be, so the third step fails after Run and
// Attachments were made.
TEST_F(EnsureTest, StateUnderAFileFails) {
  Paths p = For(home_, kStable, Env{home_ + "/data", ""});
  // If creat fails it returns -1 and close then fails too, so this one assertion covers both
  // calls.
  ASSERT_EQ(close(creat((home_ + "/data").c_str(), 0600)), 0);
  EXPECT_EQ(p.Ensure().message(),
            "create " + p.State + ": mkdir " + home_ + "/data: not a directory");
  EXPECT_EQ(Mode(p.Run), 0700u);  // what came before stays
}

TEST(Paths, DefaultReadsTheEnvironment) {
  ASSERT_EQ(setenv("HOME", "/home/someone", 1), 0);
  ASSERT_EQ(setenv("ORVIK_CHANNEL", "dev", 1), 0);
  ASSERT_EQ(setenv("XDG_DATA_HOME", "/xdg/data", 1), 0);
  ASSERT_EQ(unsetenv("XDG_CONFIG_HOME"), 0);
  auto p = Default();
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->Run, "/home/someone/.orvik-dev/run");
  EXPECT_EQ(p->State, "/xdg/data/Corvane Dev");
  EXPECT_EQ(p->Config, "/home/someone/.config/corvane");

  // HOME is still set, so the home step passes and the error comes from the channel. It arrives
  // without a prefix, since Default hands that error on as it is.
  ASSERT_EQ(setenv("ORVIK_CHANNEL", "beta", 1), 0);
  EXPECT_EQ(Default().error().message(), R"(ORVIK_CHANNEL: unknown channel "beta" (want "stable" or "dev"))");

  // Without $HOME the password database answers.
  ASSERT_EQ(unsetenv("ORVIK_CHANNEL"), 0);
  // The channel variable had to be cleared first, or Default would still stop at "beta" after
  // finding the home folder.
  ASSERT_EQ(unsetenv("HOME"), 0);
  p = Default();
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_FALSE(p->Home.empty());
  EXPECT_EQ(p->Home[0], '/');
}

}  // namespace
}  // namespace corvane::paths
