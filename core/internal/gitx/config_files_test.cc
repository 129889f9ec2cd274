// The configuration and checkout digests on real repositories: every
// change git makes to what they cover changes them; work that leaves the
// configuration alone does not.
#include "core/internal/gitx/config_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/internal/gitx/test_repo.h"

namespace corvane::gitx {
namespace {

// The clone has a ".git" folder of its own, while the added worktree has a ".git" file naming its
// folder, so both forms of entry are followed.
TEST(ConfigFilesTest, DotGitDirFollowsTheEntryGitFinds) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  std::string tree = box / "tree";
  box.Sh(repo, "git worktree add -q -b topic " + tree + " origin/main");
  EXPECT_EQ(DotGitDir(repo), repo + "/.git");
  // Compared in canonical form, so that a symbolic link on the way to the sandbox does not count
  // as a difference.
  EXPECT_EQ(std::filesystem::canonical(DotGitDir(tree)),
            std::filesystem::canonical(box.Plain(tree, "git rev-parse --absolute-git-dir")));
  EXPECT_EQ(DotGitDir(repo + "/sub"), "");  // git would look further up
  EXPECT_EQ(DotGitDir(box / "nowhere"), "");
}

TEST(ConfigFilesTest, EveryChangeToTheConfigurationIsSeen) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  const std::vector<std::string> env = box.git().Environ({});
  const std::string git_dir = repo + "/.git";

  struct Step {
    const char* what;
    const char* script;  // in the repository
    // The checkout digest includes the configuration one, so a step with config true has checkout
    // true as well.
    bool config, checkout;  // changes the configuration digest, the checkout digest
  };
  // The steps share one repository and build on each other: the commit takes what `git add`
  // staged, and the switch needs the branch made before it. Making "other" changes neither digest,
  // since HEAD still names main; switching to it does, though both branches are at the same
  // commit.
  const Step steps[] = {
      {"nothing", "true", false, false},
      {"a work tree edit", "echo x >> a.txt", false, false},
      {"git add", "git add a.txt", false, true},
      {"a commit", "git commit -qm x", false, true},
      {"a branch made", "git branch -q other", false, false},
      {"a branch switch", "git checkout -q other", false, true},
      {"a detached head", "git checkout -q --detach", false, true},
      {"back on main", "git checkout -q main", false, true},
      {"origin's URL", "git remote set-url origin https://example.com/a/b.git", true, true},
      {"a remote added", "git remote add fork https://example.com/c/b.git", true, true},
      {"a remote removed", "git remote remove fork", true, true},
      {"gh-resolved set", "git config remote.origin.gh-resolved base", true, true},
      {"pushDefault set", "git config remote.pushDefault origin", true, true},
      {"the user's configuration", "git config --global url.https://x/.insteadOf https://example.com/", true, true},
  };
  std::optional<std::string> config = ConfigDigest(git_dir, env);
  std::optional<std::string> checkout = CheckoutDigest(git_dir, env);
  ASSERT_TRUE(config.has_value());
  ASSERT_TRUE(checkout.has_value());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    box.Sh(repo, step.script);
    std::optional<std::string> config_now = ConfigDigest(git_dir, env);
    std::optional<std::string> checkout_now = CheckoutDigest(git_dir, env);
    ASSERT_TRUE(config_now.has_value());
    ASSERT_TRUE(checkout_now.has_value());
    EXPECT_EQ(*config_now != *config, step.config);
    EXPECT_EQ(*checkout_now != *checkout, step.checkout);
    // Each step is measured against the one before. Against the starting digests, "a branch made"
    // would look like a change because of the earlier commit.
    config = config_now;
    checkout = checkout_now;
  }

  // The environment git runs with is part of it.
  std::vector<std::string> other = env;
  other.push_back("GIT_CONFIG_COUNT=1");
  // config still holds the last step's digest and no file has changed since, so only the added
  // variable differs.
  EXPECT_NE(ConfigDigest(git_dir, other), config);

  // What the files alone cannot tell.
  std::filesystem::create_directories(git_dir + "/remotes");
  EXPECT_TRUE(ConfigDigest(git_dir, env).has_value());  // empty
  box.Sh(repo, "echo 'URL: https://example.com/old.git' > .git/remotes/old");
  EXPECT_FALSE(ConfigDigest(git_dir, env).has_value());
  // The legacy file goes first, leaving the include as the only reason for nullopt. extra.cfg is
  // never created; the include entry alone is enough.
  box.Sh(repo, "rm .git/remotes/old && git config include.path extra.cfg");
  EXPECT_FALSE(ConfigDigest(git_dir, env).has_value());
  EXPECT_FALSE(CheckoutDigest(git_dir, env).has_value());
  // An empty name is what DotGitDir gives for a folder without an entry.
  EXPECT_FALSE(ConfigDigest("", env).has_value());
}

}  // namespace
}  // namespace corvane::gitx
