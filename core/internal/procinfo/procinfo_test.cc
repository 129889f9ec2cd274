/*
 * Checks the stat parser and the climb to the agent with made-up data, and both again on the live
 * process tree. The made-up climbs go through Walk, which hands AgentPIDFrom a lookup over a list
 * of names, so they need no real processes. The live tests rely on /proc and on the name of the
 * test program.
 */
#include "core/internal/procinfo/procinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

namespace corvane::procinfo {
namespace {

TEST(ParentTest, OfThisProcess) {
  auto info = Parent(getpid());
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->ppid, getppid());
  // The expected name has 13 bytes, so the kernel's limit of 15 does not cut it.
  EXPECT_EQ(info->name, "procinfo_test");
}

TEST(ParentTest, AMissingProcessIsAnError) {
  // The id is 1073741823, far above the highest that Linux gives out, so no such process can
  // exist.
  auto info = Parent(0x3fffffff);
  ASSERT_FALSE(info.ok());
  EXPECT_TRUE(info.error().message().starts_with("process 1073741823: ")) << info.error();
}

TEST(ParseStatTest, Names) {
  struct Case {
    std::string stat;
    pid_t ppid;
    std::string name;
    bool ok;
  };
  // In "42 (a b) c) R 9 1" the name runs to the last ')', which gives "a b) c" and the parent 9.
  // An empty name is accepted; a missing parenthesis, a text that ends after the name and a parent
  // that is no number are not.
  const Case cases[] = {
      {"42 (claude) S 7 42 42 0 -1", 7, "claude", true},
      {"42 (a b) c) R 9 1", 9, "a b) c", true},
      {"42 (-zsh) S 1 1", 1, "-zsh", true},
      {"42 () S 3 1", 3, "", true},
      {"42 claude S 7", 0, "", false},
      {"42 (claude)", 0, "", false},
      {"42 (claude) S x", 0, "", false},
      {"", 0, "", false},
  };
  for (const Case& c : cases) {
    auto info = ParseStat(c.stat);
    ASSERT_EQ(info.ok(), c.ok) << c.stat;
    if (!c.ok) {
      EXPECT_EQ(info.error().message(), "malformed process status");
      continue;
    }
    EXPECT_EQ(info->ppid, c.ppid) << c.stat;
    EXPECT_EQ(info->name, c.name) << c.stat;
  }
}

// Processes 100, 101, ... each the child of the next; names[i] is the
// name of 100 + i.
pid_t Walk(const std::vector<std::string>& names) {
  return AgentPIDFrom(100, [&](pid_t pid) -> errs::Result<ParentInfo> {
    size_t i = static_cast<size_t>(pid - 100);
    // Past the end of the list the lookup fails, which ends the climb with 0.
    if (i >= names.size()) return errs::New("no such process");
    return ParentInfo{.ppid = pid + 1, .name = names[i]};
  });
}

TEST(AgentPIDTest, Walk) {
  struct Case {
    std::vector<std::string> names;  // from the hook's parent upwards
    pid_t want;
  };
  // With three shells the fourth lookup still reaches 103; a fourth shell uses up that lookup, and
  // "node" at 104 is not examined. "shell" counts as an agent because names are compared whole.
  const Case cases[] = {
      {{"claude"}, 100},
      {{"sh", "claude"}, 101},
      {{"sh", "bash", "zsh", "node"}, 103},
      {{"sh", "bash", "zsh", "dash", "node"}, 0},
      {{"-zsh", "codex"}, 101},
      {{"fish", "ksh", "-bash", "codex"}, 103},
      {{"sh"}, 0},  // the lookup of the next fails
      {{"shell", "claude"}, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Walk(c.names), c.want) << c.names.front();
  }
  // A parent with id 1 stops the walk.
  EXPECT_EQ(AgentPIDFrom(1, [](pid_t) -> errs::Result<ParentInfo> { return ParentInfo{0, "init"}; }), 0);
  // The one lookup finds a shell whose parent is 1, so the loop ends before a second.
  EXPECT_EQ(AgentPIDFrom(5, [](pid_t) -> errs::Result<ParentInfo> { return ParentInfo{1, "sh"}; }), 0);
}

TEST(AgentPIDTest, TheTestRunnerIsNoShell) {
  // ctest starts the test directly, so its parent is the agent here.
  if (IsShell(Parent(getppid()).value_or(ParentInfo{}).name)) GTEST_SKIP() << "started through a shell";
  EXPECT_EQ(AgentPID(), getppid());
}

}  // namespace
}  // namespace corvane::procinfo
