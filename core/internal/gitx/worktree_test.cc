// The worktree commands on real repositories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "core/internal/gitx/git.h"
#include "core/internal/gitx/test_repo.h"

namespace corvane::gitx {
namespace {

using ::testing::ElementsAre;

// Nothing in these tests cancels this context, so only git itself can end a call.
const ctx::Context bg;

// Drops the first two recorded arguments, so that the expectations begin at the git subcommand.
// The call must hold at least two, because begin() + 2 would otherwise run past the end.
std::vector<std::string> After(const Call& c) { return {c.args.begin() + 2, c.args.end()}; }

TEST(WorktreeTest, CreateListRemovePrune) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  // `existing` is a local branch without a worktree, while `remote-b` is made only on origin and
  // then fetched, which gives WorktreeTrack an origin/remote-b to follow and a free local name.
  box.Sh(repo, "git branch existing && git push -q origin main:remote-b && git fetch -q");
  Git git = box.git();
  std::string base = box.Plain(repo, "git rev-parse HEAD");
  std::string a = box / "wt/a", b = box / "wt/with space", c = box / "wt/c";
  // Reading the record also clears it, so the list taken after the three creations holds those
  // alone.
  box.Calls();

  ASSERT_TRUE(git.Worktrees().WorktreeAdd(bg, repo, a, "feature/a", base).ok());
  ASSERT_TRUE(git.Worktrees().WorktreeCheckout(bg, repo, b, "existing").ok());
  ASSERT_TRUE(git.Worktrees().WorktreeTrack(bg, repo, c, "remote-b", "origin/remote-b").ok());
  std::vector<Call> calls = box.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_THAT(After(calls[0]), ElementsAre("worktree", "add", "--no-track", "-b", "feature/a", "--", a, base));
  EXPECT_THAT(After(calls[1]), ElementsAre("worktree", "add", "--", b, "existing"));
  EXPECT_THAT(After(calls[2]), ElementsAre("worktree", "add", "--track", "-b", "remote-b", "--", c, "origin/remote-b"));
  // git fails when a branch has no upstream; the `|| echo none` turns that failure into text that
  // can be compared.
  EXPECT_EQ(box.Plain(a, "git rev-parse --abbrev-ref @{upstream} 2>/dev/null || echo none"), "none");
  EXPECT_EQ(box.Plain(c, "git rev-parse --abbrev-ref @{upstream}"), "origin/remote-b");
  // The path is relative to repo, so this tree lands at wt/d beside the others. The listing then
  // has five entries: repo, a, b, c and d.
  box.Sh(repo, "git worktree add -q --detach ../wt/d");

  // The main work tree first; git lists the linked ones in its own order.
  auto list = git.Worktrees().Worktrees(bg, b);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 5u);
  EXPECT_EQ((*list)[0].path, repo);
  EXPECT_EQ((*list)[0].branch, "main");
  std::map<std::string, Worktree> by_path;
  for (const Worktree& w : *list) by_path[w.path] = w;
  EXPECT_EQ(by_path[a].branch, "feature/a");
  EXPECT_EQ(by_path[a].head, base);
  EXPECT_EQ(by_path[b].branch, "existing");
  EXPECT_EQ(by_path[c].branch, "remote-b");
  // A path missing from the map would also give an empty branch, since operator[] inserts a blank
  // Worktree; the detached check on the next line tells the two apart.
  EXPECT_EQ(by_path[box / "wt/d"].branch, "");
  EXPECT_TRUE(by_path[box / "wt/d"].detached);
  EXPECT_FALSE(by_path[a].detached);

  // A worktree with changes stays unless forced.
  box.Sh(a, "echo change > a.txt");
  errs::Error dirty = git.Worktrees().WorktreeRemove(bg, repo, a, false);
  EXPECT_EQ(FailureOf(dirty)->label, "worktree remove");
  EXPECT_TRUE(std::filesystem::exists(a));
  // Drops the refused removal from the record, so that calls[0] below is the forced one.
  box.Calls();
  ASSERT_TRUE(git.Worktrees().WorktreeRemove(bg, repo, a, true).ok());
  ASSERT_TRUE(git.Worktrees().WorktreeRemove(bg, repo, b, false).ok());
  calls = box.Calls();
  EXPECT_THAT(After(calls[0]), ElementsAre("worktree", "remove", "--force", "--", a));
  EXPECT_THAT(After(calls[1]), ElementsAre("worktree", "remove", "--", b));
  EXPECT_FALSE(std::filesystem::exists(a));

  // A folder removed behind git's back is prunable until pruned.
  std::filesystem::remove_all(c);
  list = git.Worktrees().Worktrees(bg, repo);
  // Left are repo, c and d: a and b were removed above, and c stays listed although its folder is
  // gone.
  ASSERT_EQ(list->size(), 3u);
  for (const Worktree& w : *list) EXPECT_EQ(w.prunable, w.path == c) << w.path;
  ASSERT_TRUE(git.Worktrees().WorktreePrune(bg, repo).ok());
  list = git.Worktrees().Worktrees(bg, repo);
  ASSERT_EQ(list->size(), 2u);
  // With c pruned, d is the one linked tree left, so its index no longer depends on git's order.
  EXPECT_EQ((*list)[1].path, box / "wt/d");
}

// A creation git refuses leaves neither a folder nor a branch.
TEST(WorktreeTest, RefusedCreationLeavesNothing) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  box.Sh(repo, "git branch taken");
  Git git = box.git();
  std::string base = box.Plain(repo, "git rev-parse HEAD");
  std::string path = box / "wt/x";
  struct Case {
    const char* name;
    std::function<errs::Error()> run;
  };
  // All cases aim at the same path and run in turn, so a folder left by one would show in the
  // checks made right after it. The lambdas capture by reference and must run while the locals
  // above still exist.
  const Case cases[] = {
      {"ref name git refuses", [&] { return git.Worktrees().WorktreeAdd(bg, repo, path, "bad..name", base); }},
      {"branch exists", [&] { return git.Worktrees().WorktreeAdd(bg, repo, path, "taken", base); }},
      {"unknown base", [&] { return git.Worktrees().WorktreeAdd(bg, repo, path, "fresh", "nosuch"); }},
      {"branch does not exist", [&] { return git.Worktrees().WorktreeCheckout(bg, repo, path, "nosuch"); }},
      {"branch checked out", [&] { return git.Worktrees().WorktreeCheckout(bg, repo, path, "main"); }},
      {"unknown upstream", [&] { return git.Worktrees().WorktreeTrack(bg, repo, path, "fresh", "origin/nosuch"); }},
  };
  for (const Case& c : cases) {
    errs::Error err = c.run();
    ASSERT_FALSE(err.ok()) << c.name;
    EXPECT_EQ(FailureOf(err)->label, "worktree add") << c.name;
    EXPECT_GT(ExitCode(err), 0) << c.name << ": " << err;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    // `fresh` is the valid new name used by the unknown base and unknown upstream cases, the two
    // where a branch could have been made before the failure.
    EXPECT_FALSE(*git.Queries().BranchExists(bg, repo, "fresh")) << c.name;
    // The single entry is the main work tree, so git kept no record of the refused one either.
    EXPECT_EQ(git.Worktrees().Worktrees(bg, repo)->size(), 1u) << c.name;
  }
  // git speaks the user's language in messages people read, so the text is
  // git's own, whatever the locale.
  errs::Error none = git.Worktrees().WorktreeRemove(bg, repo, box / "wt/none", false);
  ASSERT_FALSE(none.ok());
  EXPECT_THAT(none.message(), testing::StartsWith("git worktree remove: " + StderrOf(none)));
}

}  // namespace
}  // namespace corvane::gitx
