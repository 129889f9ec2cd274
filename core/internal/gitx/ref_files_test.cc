// The ref files' digest on real repositories: every change git makes to
// the refs asked for, or to their upstreams, changes it.
#include "core/internal/gitx/ref_files.h"

#include <gtest/gtest.h>

#include "core/internal/gitx/test_repo.h"

namespace corvane::gitx {
namespace {

TEST(RefFilesTest, EveryChangeToTheRefsOrTheirUpstreamsIsSeen) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  std::string tree = box / "tree";
  box.Sh(repo, "git worktree add -q -b topic " + tree + " origin/main");
  const std::string git_dir = box.Plain(tree, "git rev-parse --absolute-git-dir");
  // The worktree's own git directory is .git/worktrees/tree, whose commondir file holds "../..":
  // that path is joined on as written, not normalized. The main .git has no such file and comes
  // back unchanged.
  EXPECT_EQ(CommonGitDir(git_dir), git_dir + "/../..");
  EXPECT_EQ(CommonGitDir(repo + "/.git"), repo + "/.git");
  const std::vector<std::string> refs = {"refs/remotes/origin/main", "refs/heads/main", "refs/heads/topic",
                                         "refs/remotes/origin/topic"};

  struct Step {
    const char* what;
    const char* script;  // in the worktree
    bool changes;
  };
  // The steps build on one another: the commit takes what was staged before it, packing needs the
  // loose refs made so far, and update-ref then writes a loose main beside the packed one.
  const Step steps[] = {
      {"nothing", "true", false},
      {"the work tree and index", "echo x > x.txt && git add x.txt", false},
      {"a ref not asked for", "git branch -q other", false},
      {"a commit", "git commit -qm x", true},
      {"the remote branch made", "git push -q -u origin topic", true},
      {"packed", "git pack-refs --all", true},
      {"a packed ref moved", "git update-ref refs/heads/main HEAD", true},
      {"the upstream set", "git branch -q -u origin/main", true},
      {"a ref deleted", "git update-ref -d refs/remotes/origin/topic", true},
  };
  std::optional<std::string> last = RefFilesDigest(git_dir, refs);
  ASSERT_TRUE(last.has_value());
  for (const Step& step : steps) {
    box.Sh(tree, step.script);
    std::optional<std::string> now = RefFilesDigest(git_dir, refs);
    ASSERT_TRUE(now.has_value()) << step.what;
    EXPECT_EQ(*now != *last, step.changes) << step.what;
    // Each step is compared with the one before it, so a change counts for the step that made it.
    last = now;
  }
  // The ref names are part of the digest, so a shorter list differs even with the files untouched.
  EXPECT_NE(RefFilesDigest(git_dir, {"refs/heads/main"}), last);

  // What the files alone cannot tell.
  box.Sh(tree, "git symbolic-ref refs/heads/alias refs/heads/main");
  EXPECT_FALSE(RefFilesDigest(git_dir, {"refs/heads/alias"}).has_value());
  box.Sh(tree, "git config include.path extra.cfg");
  // git config in a linked worktree writes to the shared config, whose new [include] section alone
  // makes the digest give up.
  EXPECT_FALSE(RefFilesDigest(git_dir, refs).has_value());
}

}  // namespace
}  // namespace corvane::gitx
