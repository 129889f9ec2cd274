// The changes and the operation state on real repositories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/internal/gitx/git.h"
#include "core/internal/gitx/test_repo.h"

namespace corvane::gitx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const ctx::Context bg;

}  // namespace

// GoogleTest finds PrintTo through the namespace of its argument, so it has to stand in
// corvane::gitx, outside the unnamed namespace. A stopped rebase prints as "{rebase 1/2 topic
// conflicts}".
void PrintTo(const Operation& op, std::ostream* os) {
  *os << "{" << op.kind << " " << op.step << "/" << op.steps << " " << op.branch
      << (op.conflicts ? " conflicts}" : "}");
}

namespace {

// The arguments after -C <dir> of each logged call.
std::vector<std::vector<std::string>> Commands(const std::vector<Call>& calls) {
  std::vector<std::vector<std::string>> out;
  // Each call must have at least two arguments, or begin() + 2 would run past the end.
  for (const Call& c : calls) out.emplace_back(c.args.begin() + 2, c.args.end());
  return out;
}

TEST(ChangesTest, FetchRefusesBadNamesBeforeGitRuns) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  Git git = box.git();
  // The result is dropped on purpose: the test relies on this call emptying the log, so that the
  // check at the end sees only what the refused calls did.
  box.Calls();
  struct Case {
    std::string remote, branch;
  };
  // Each case has one bad value beside a good one, so neither check can hide behind the other.
  // "x:y" would split the refspec in two, "a..b" is range syntax, and "-x" and "-f" look like
  // options.
  const Case cases[] = {{"origin/x", "main"}, {"-x", "main"}, {"", "main"},    {"origin", "a..b"},
                        {"origin", "x:y"},    {"origin", ""}, {"origin", "-f"}};
  for (const Case& c : cases) {
    errs::Error err = git.Changes().Fetch(bg, repo, c.remote, c.branch);
    EXPECT_EQ(err.message(),
              "git fetch: invalid remote " + strfmt::Quote(c.remote) + " or branch " + strfmt::Quote(c.branch));
    EXPECT_TRUE(errs::Is(err, ErrRefused));
    // Both fetches build their refusal in the same helper, so the texts must be identical.
    EXPECT_EQ(git.Changes().FetchBranchNoTags(bg, repo, c.remote, c.branch).message(), err.message());
  }
  // Zero and -1 sit just below 1, the lowest number accepted.
  for (int64_t n : {0, -1}) {
    errs::Error err = git.Changes().FetchPullHead(bg, repo, "origin", n);
    EXPECT_EQ(err.message(), "git fetch: invalid remote \"origin\" or pull request " + std::to_string(n));
  }
  EXPECT_EQ(git.Changes().FetchPullHead(bg, repo, "a/b", 1).message(), "git fetch: invalid remote \"a/b\" or pull request 1");
  // An empty log proves that the refusals came before any git process, not from git itself.
  EXPECT_TRUE(box.Calls().empty());
}

TEST(ChangesTest, FetchUpdatesOneRemoteBranch) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  // The pushes go from the seed repository straight to the origin, so the clone has no tracking
  // ref for either branch until it fetches. "other" is there to show that fetching "feature"
  // brings in nothing else.
  box.Sh(box / "seed-repo",
         "git switch -q -c feature && git commit -q --allow-empty -m f && git push -q ../origin/repo.git feature && "
         "git push -q ../origin/repo.git feature:other");
  Git git = box.git();
  box.Calls();
  ASSERT_TRUE(git.Changes().Fetch(bg, repo, "origin", "feature").ok());
  ASSERT_TRUE(git.Changes().FetchBranchNoTags(bg, repo, "origin", "feature").ok());
  EXPECT_TRUE(*git.Queries().RemoteBranchExists(bg, repo, "origin", "feature"));
  EXPECT_FALSE(*git.Queries().RemoteBranchExists(bg, repo, "origin", "other"));
  // The origin has no pull request refs, so this fetch must fail; the message then shows which ref
  // was asked for.
  errs::Error pr = git.Changes().FetchPullHead(bg, repo, "origin", 42);
  EXPECT_EQ(FailureOf(pr)->label, "fetch");
  EXPECT_THAT(pr.message(), HasSubstr("refs/pull/42/head"));
  std::string refspec = "+refs/heads/feature:refs/remotes/origin/feature";
  std::vector<std::vector<std::string>> cmds = Commands(box.Calls());
  // The two existence queries may log calls of their own between the fetches, so the first two
  // commands are checked by index and the pull request fetch as the last one.
  ASSERT_GE(cmds.size(), 3u);
  EXPECT_THAT(cmds[0], ElementsAre("fetch", "--quiet", "--end-of-options", "origin", refspec));
  EXPECT_THAT(cmds[1], ElementsAre("fetch", "--quiet", "--no-tags", "--end-of-options", "origin", refspec));
  EXPECT_THAT(cmds.back(), ElementsAre("fetch", "--quiet", "--no-tags", "--no-write-fetch-head", "--end-of-options",
                                       "origin", "refs/pull/42/head"));

  // A branch the origin lacks is a failure of git, with exit status 128, and not a refusal. It
  // must leave no tracking ref behind.
  auto missing = git.Changes().Fetch(bg, repo, "origin", "nosuch");
  EXPECT_EQ(FailureOf(missing)->label, "fetch");
  EXPECT_EQ(ExitCode(missing), 128);
  EXPECT_FALSE(*git.Queries().RemoteBranchExists(bg, repo, "origin", "nosuch"));
}

TEST(ChangesTest, UpdateBranchRefusals) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  Git git = box.git();
  std::string head = box.Plain(repo, "git rev-parse HEAD");
  std::string upper = head;
  // The name keeps its full length but now has an upper-case digit, which FullObjectName must
  // reject.
  upper[0] = 'A';
  box.Calls();
  struct Case {
    std::string branch, new_commit, old_commit;
  };
  // Seven characters are an abbreviation git could resolve itself, yet both commit arguments must
  // be full names. The last case shows that only the old commit may be empty, never the new one.
  const Case cases[] = {{"x", head.substr(0, 7), ""},
                        {"x", upper, ""},
                        {"x", head, head.substr(0, 7)},
                        {"x", head, upper},
                        {"-x", head, ""},
                        {"a b", head, head},
                        {"x", "", ""}};
  for (const Case& c : cases) {
    errs::Error err = git.Changes().UpdateBranch(bg, repo, c.branch, c.new_commit, c.old_commit);
    EXPECT_EQ(err.message(), "git update-ref: invalid branch " + strfmt::Quote(c.branch) + " or commit");
    EXPECT_TRUE(errs::Is(err, ErrRefused));
  }
  // For a deletion the empty commit is refused, although UpdateBranch takes an empty old commit to
  // mean "create".
  EXPECT_EQ(git.Changes().DeleteBranchRef(bg, repo, "x", "").message(), "git update-ref: invalid branch \"x\" or commit");
  EXPECT_TRUE(box.Calls().empty());
}

TEST(ChangesTest, UpdateAndDeleteBranchRefs) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  Git git = box.git();
  std::string first = box.Plain(repo, "git rev-parse HEAD");
  // main moves on to the second commit, which gives the test two real objects that a branch can
  // point at.
  box.Sh(repo, "git commit -q --allow-empty -m two");
  std::string second = box.Plain(repo, "git rev-parse HEAD");

  // Created only when absent.
  ASSERT_TRUE(git.Changes().UpdateBranch(bg, repo, "pr", first, "").ok());
  EXPECT_EQ(box.Plain(repo, "git rev-parse pr"), first);
  // The branch exists by now, so the empty old commit makes git itself fail, as the "update-ref"
  // label shows, and the branch keeps its value.
  errs::Error again = git.Changes().UpdateBranch(bg, repo, "pr", second, "");
  EXPECT_EQ(FailureOf(again)->label, "update-ref");
  EXPECT_EQ(box.Plain(repo, "git rev-parse pr"), first);
  // Moved only from the expected value.
  EXPECT_FALSE(git.Changes().UpdateBranch(bg, repo, "pr", second, second).ok());
  ASSERT_TRUE(git.Changes().UpdateBranch(bg, repo, "pr", second, first).ok());
  EXPECT_EQ(box.Plain(repo, "git rev-parse pr"), second);
  box.Calls();
  ASSERT_TRUE(git.Changes().UpdateBranch(bg, repo, "pr2", first, "").ok());
  std::vector<std::vector<std::string>> cmds = Commands(box.Calls());
  // The empty old value must reach git as an argument of its own. Left out, update-ref would
  // overwrite an existing branch without a check. The last command is taken because the worktree
  // listing runs first.
  EXPECT_THAT(cmds.back(), ElementsAre("update-ref", "--end-of-options", "refs/heads/pr2", first, ""));

  // Never a checked-out branch: main here, or one in a linked worktree.
  box.Sh(repo, "git worktree add -q ../linked pr2");
  for (const char* branch : {"main", "pr2"}) {
    std::string path = std::string(branch) == "main" ? repo : box / "linked";
    std::string before = box.Plain(repo, std::string("git rev-parse ") + branch);
    // The new value differs from the current one in both rounds: main is at second and is offered
    // first, pr2 is at first and is offered second. An update that got through would therefore
    // show in the rev-parse below.
    errs::Error err = git.Changes().UpdateBranch(bg, repo, branch, before == first ? second : first, before);
    EXPECT_EQ(err.message(), "git update-ref: branch \"" + std::string(branch) + "\" is checked out at " + path);
    EXPECT_EQ(git.Changes().DeleteBranchRef(bg, repo, branch, before).message(), err.message());
    EXPECT_EQ(box.Plain(repo, std::string("git rev-parse ") + branch), before);
  }

  // Deleted only while it still points where the caller saw it.
  errs::Error moved = git.Changes().DeleteBranchRef(bg, repo, "pr", first);
  // pr was moved to second earlier, so naming first is stale. The label shows that git made the
  // comparison, after the checks here had passed.
  EXPECT_EQ(FailureOf(moved)->label, "update-ref");
  EXPECT_EQ(box.Plain(repo, "git rev-parse pr"), second);
  ASSERT_TRUE(git.Changes().DeleteBranchRef(bg, repo, "pr", second).ok());
  EXPECT_FALSE(*git.Queries().BranchExists(bg, repo, "pr"));
}

TEST(ChangesTest, DeleteBranch) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  // "unmerged" has a commit that no other branch contains, while "merged" points at the same
  // commit as main, so "-d" may delete it.
  box.Sh(repo,
         "git switch -q -c unmerged && git commit -q --allow-empty -m u && git switch -q main && "
         "git branch merged");
  Git git = box.git();
  auto kept = git.Changes().DeleteBranch(bg, repo, "unmerged", false);
  // A branch that was kept is a successful call with the value false, not an error.
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_FALSE(*kept);
  EXPECT_TRUE(*git.Queries().BranchExists(bg, repo, "unmerged"));
  EXPECT_TRUE(*git.Changes().DeleteBranch(bg, repo, "unmerged", true));
  EXPECT_FALSE(*git.Queries().BranchExists(bg, repo, "unmerged"));
  EXPECT_TRUE(*git.Changes().DeleteBranch(bg, repo, "merged", false));

  auto missing = git.Changes().DeleteBranch(bg, repo, "nosuch", false);
  ASSERT_FALSE(missing.ok());
  // The text joins the label, git's own error output and the exit status. Without force, a missing
  // branch must still be an error and not the false of an unmerged one.
  EXPECT_EQ(missing.error().message(), "git branch: error: branch 'nosuch' not found.: exit status 1");
  EXPECT_EQ(ExitCode(missing.error()), 1);
  // Even force cannot remove the branch that is checked out; here the refusal comes from git.
  auto current = git.Changes().DeleteBranch(bg, repo, "main", true);
  ASSERT_FALSE(current.ok());
  EXPECT_TRUE(*git.Queries().BranchExists(bg, repo, "main"));
}

TEST(ChangesTest, MergeFFOnlyAndSwitch) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  // "ahead" and "apart" each add one commit to main, so main can fast-forward to either, but after
  // the first merge no longer to the second. "remote-only" exists just as a tracking ref.
  box.Sh(repo,
         "git switch -q -c ahead && git commit -q --allow-empty -m a && git switch -q main && "
         "git switch -q -c apart && git commit -q --allow-empty -m b && git switch -q main && "
         "git branch -r && git update-ref refs/remotes/origin/remote-only HEAD");
  Git git = box.git();
  std::string ahead = box.Plain(repo, "git rev-parse ahead");
  std::string apart = box.Plain(repo, "git rev-parse apart");

  // Git could resolve this branch name, but only a full object name is accepted.
  EXPECT_EQ(git.Changes().MergeFFOnly(bg, repo, "ahead").message(), "git merge: invalid commit \"ahead\"");
  ASSERT_TRUE(git.Changes().MergeFFOnly(bg, repo, ahead).ok());
  EXPECT_EQ(box.Plain(repo, "git rev-parse main"), ahead);
  // main is now at ahead, and apart does not contain that commit, so a fast-forward is impossible
  // and main must not move.
  errs::Error not_ff = git.Changes().MergeFFOnly(bg, repo, apart);
  EXPECT_EQ(FailureOf(not_ff)->label, "merge");
  EXPECT_EQ(box.Plain(repo, "git rev-parse main"), ahead);

  EXPECT_EQ(git.Changes().Switch(bg, repo, "a b").message(), "git switch: invalid branch \"a b\"");
  ASSERT_TRUE(git.Changes().Switch(bg, repo, "apart").ok());
  EXPECT_EQ(*git.Queries().CurrentBranch(bg, repo), "apart");
  // Never made from a remote branch of that name.
  errs::Error guess = git.Changes().Switch(bg, repo, "remote-only");
  // The label shows that git ran and failed; with guessing on, it would have created the branch
  // from the tracking ref.
  EXPECT_EQ(FailureOf(guess)->label, "switch");
  EXPECT_FALSE(*git.Queries().BranchExists(bg, repo, "remote-only"));
  EXPECT_FALSE(git.Changes().Switch(bg, repo, "nosuch").ok());
  // Neither failed switch may leave the worktree on another branch.
  EXPECT_EQ(*git.Queries().CurrentBranch(bg, repo), "apart");
}

TEST(ChangesTest, BranchConfig) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  Git git = box.git();
  box.Calls();
  struct Case {
    std::string branch, key, error;
  };
  // The keys are compared with case, so "Merge" and "pushremote" fail. In the last case branch and
  // key are both bad, and the key's error wins because it is checked first.
  const Case cases[] = {
      {"main", "Merge", "git config: unsupported branch key \"Merge\""},
      {"main", "pushremote", "git config: unsupported branch key \"pushremote\""},
      {"a b", "remote", "git config: invalid branch \"a b\""},
      {"a b", "other", "git config: unsupported branch key \"other\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(git.Changes().BranchConfig(bg, repo, c.branch, c.key).error().message(), c.error);
    EXPECT_EQ(git.Changes().SetBranchConfig(bg, repo, c.branch, c.key, "v").message(), c.error);
  }
  EXPECT_TRUE(box.Calls().empty());

  auto merge = git.Changes().BranchConfig(bg, repo, "main", "merge");
  ASSERT_TRUE(merge.ok());
  // The first star opens the Result, the second the optional inside. Cloning set this value for
  // main.
  EXPECT_EQ(**merge, "refs/heads/main");
  // A key that is not set is an empty optional in a successful result.
  EXPECT_FALSE(git.Changes().BranchConfig(bg, repo, "main", "pushRemote")->has_value());
  // No branch feature/x has been made: git config writes the key without looking for the branch.
  ASSERT_TRUE(git.Changes().SetBranchConfig(bg, repo, "feature/x", "pushRemote", "fork").ok());
  EXPECT_EQ(box.Plain(repo, "git config --local branch.feature/x.pushRemote"), "fork");
  EXPECT_EQ(**git.Changes().BranchConfig(bg, repo, "feature/x", "pushRemote"), "fork");
  std::vector<std::vector<std::string>> cmds = Commands(box.Calls());
  // The log was empty after the refusals, so index 0 is the read of merge, 1 the read of
  // pushRemote and 2 the write.
  EXPECT_THAT(cmds[0], ElementsAre("config", "--get", "--end-of-options", "branch.main.merge"));
  EXPECT_THAT(cmds[2], ElementsAre("config", "--local", "--end-of-options", "branch.feature/x.pushRemote", "fork"));
}

TEST(OperationTest, FromFiles) {
  Sandbox box;
  // A plain folder stands in for a git directory, since ReadOperation works from the files alone.
  std::string git_dir = box.root() + "/g";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // a name ending in '/' is a folder
    Operation want;
  };
  // Numbers are trimmed, so " 5 \n" is 5, and an unreadable "x" leaves 0. "detached HEAD" gives no
  // branch. rebase-apply counts only with its "rebasing" file, because git am uses the same
  // folder. When several states are present, a rebase comes before a merge, and a merge before a
  // cherry-pick.
  const Case cases[] = {
      {"none", {}, {}},
      {"rebase-merge",
       {{"rebase-merge/msgnum", "2\n"},
        {"rebase-merge/end", " 5 \n"},
        {"rebase-merge/head-name", "refs/heads/feature\n"}},
       {.kind = "rebase", .step = 2, .steps = 5, .branch = "feature"}},
      {"rebase of a detached HEAD",
       {{"rebase-merge/msgnum", "x"}, {"rebase-merge/head-name", "detached HEAD"}},
       {.kind = "rebase"}},
      {"rebase-apply rebasing",
       {{"rebase-apply/rebasing", ""},
        {"rebase-apply/next", "1"},
        {"rebase-apply/last", "3"},
        {"rebase-apply/head-name", "refs/heads/x"}},
       {.kind = "rebase", .step = 1, .steps = 3, .branch = "x"}},
      {"rebase-apply of mailed patches", {{"rebase-apply/applying", ""}, {"rebase-apply/next", "1"}}, {}},
      {"merge with rebase-merge", {{"MERGE_HEAD", "x"}, {"rebase-merge/", ""}}, {.kind = "rebase"}},
      {"merge", {{"MERGE_HEAD", "x"}}, {.kind = "merge"}},
      {"cherry-pick", {{"CHERRY_PICK_HEAD", "x"}}, {.kind = "cherry-pick"}},
      {"revert", {{"REVERT_HEAD", "x"}}, {.kind = "revert"}},
      {"bisect", {{"BISECT_LOG", "x"}}, {.kind = "bisect"}},
      {"merge before cherry-pick", {{"CHERRY_PICK_HEAD", "x"}, {"MERGE_HEAD", "x"}}, {.kind = "merge"}},
  };
  for (const Case& c : cases) {
    // Starting from an empty folder keeps files of one case from deciding the next.
    std::filesystem::remove_all(git_dir);
    std::filesystem::create_directories(git_dir);
    for (const auto& [name, content] : c.files) {
      if (name.ends_with("/")) {
        std::filesystem::create_directories(git_dir + "/" + name);
      } else {
        // Parent folders such as rebase-merge are not made here, so WriteFile has to create them.
        testsupport::WriteFile(git_dir + "/" + name, content);
      }
    }
    EXPECT_EQ(ReadOperation(git_dir), c.want) << c.name;
  }
  // No operation: no git runs, whatever the folder.
  box.Calls();
  std::filesystem::remove_all(git_dir);
  // The worktree path does not exist, so a git process started there would fail. Success with an
  // empty log shows that the missing state files alone settled the answer.
  auto none = box.git().Tree().Operation(bg, box.root() + "/nowhere", git_dir);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, Operation{});
  EXPECT_TRUE(box.Calls().empty());
}

TEST(OperationTest, RealRebaseAndMerge) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  // topic has two commits on top of the old main. The first changes a.txt, as main does too, and
  // the second only adds b.txt, so a rebase stops at step 1 of 2.
  box.Sh(repo,
         "git switch -q -c topic && echo topic > a.txt && git commit -qam topic && echo b > b.txt && git add b.txt && "
         "git commit -qm b && git switch -q main && echo main > a.txt && git commit -qam main && git switch -q topic");
  Git git = box.git();
  std::string git_dir = *git.Queries().GitDir(bg, repo);
  EXPECT_EQ(*git.Tree().Operation(bg, repo, git_dir), Operation{});

  // The rebase has to stop on the conflict; if it succeeded there would be no state to read.
  EXPECT_NE(box.TrySh(repo, "git rebase main").exit_code, 0);
  auto op = git.Tree().Operation(bg, repo, git_dir);
  ASSERT_TRUE(op.ok()) << op.error();
  EXPECT_EQ(*op, (Operation{.kind = "rebase", .step = 1, .steps = 2, .branch = "topic", .conflicts = true}));
  box.Sh(repo, "echo fixed > a.txt && git add a.txt");
  // Staging the file clears its conflict entries from the index, so the flag drops while the
  // rebase is still under way.
  EXPECT_FALSE(git.Tree().Operation(bg, repo, git_dir)->conflicts);
  box.Sh(repo, "git rebase --abort");

  EXPECT_NE(box.TrySh(repo, "git merge main").exit_code, 0);
  // A merge has neither steps nor a branch to report, so those fields keep their defaults.
  EXPECT_EQ(*git.Tree().Operation(bg, repo, git_dir), (Operation{.kind = "merge", .conflicts = true}));
  box.Sh(repo, "git merge --abort");

  // In a linked worktree, its own git directory counts.
  box.Sh(repo, "git worktree add -q --detach ../linked main");
  std::string linked = box / "linked";
  std::string linked_dir = *git.Queries().GitDir(bg, linked);
  // topic~1 is the commit that edits a.txt, so picking it onto main conflicts.
  EXPECT_NE(box.TrySh(linked, "git cherry-pick topic~1").exit_code, 0);
  EXPECT_EQ(*git.Tree().Operation(bg, linked, linked_dir), (Operation{.kind = "cherry-pick", .conflicts = true}));
  // The first worktree must not report the cherry-pick that is under way in the linked one.
  EXPECT_EQ(*git.Tree().Operation(bg, repo, git_dir), Operation{});
}

}  // namespace
}  // namespace corvane::gitx
