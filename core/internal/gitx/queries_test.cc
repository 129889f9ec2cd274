// The queries on real repositories, each answer checked against plain git.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/internal/gitx/git.h"
#include "core/internal/gitx/test_repo.h"
#include "core/internal/strfmt/ascii.h"

namespace corvane::gitx {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// The context shared by the tests; the one test that needs cancellation derives its own from it.
const ctx::Context bg;

std::string Opt(const errs::Result<std::optional<std::string>>& r) {
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() && r->has_value() ? **r : "<none>";
}

TEST(QueriesTest, ToplevelAndDirs) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  // The linked worktree lies beside the clone, which lets the checks below tell the shared git
  // directory from the worktree's own.
  box.Sh(repo, "mkdir -p sub/deeper && git worktree add -q ../linked -b linked");
  Git git = box.git();
  EXPECT_EQ(Opt(git.Queries().Toplevel(bg, repo + "/sub/deeper")), box.Plain(repo + "/sub", "git rev-parse --show-toplevel"));
  EXPECT_EQ(Opt(git.Queries().Toplevel(bg, repo)), repo);
  // The sandbox root is no repository, which is an empty answer and not an error.
  EXPECT_EQ(Opt(git.Queries().Toplevel(bg, box.root())), "<none>");

  std::string linked = box / "linked";
  EXPECT_EQ(*git.Queries().CommonDir(bg, linked), repo + "/.git");
  EXPECT_EQ(*git.Queries().GitDir(bg, linked), repo + "/.git/worktrees/linked");
  EXPECT_EQ(*git.Queries().GitDir(bg, repo), repo + "/.git");
}

TEST(QueriesTest, DefaultBranchAndRemoteHead) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  Git git = box.git();
  EXPECT_EQ(*git.Queries().DefaultBranch(bg, repo), "main");
  EXPECT_EQ(Opt(git.Queries().RemoteHead(bg, repo, "origin")), "origin/main");

  // Moves origin/HEAD to another branch while main stays checked out, so "develop" can only come
  // from the remote's default.
  box.Sh(repo, "git push -q origin main:develop && git fetch -q && git remote set-head origin develop");
  EXPECT_EQ(*git.Queries().DefaultBranch(bg, repo), "develop");

  // A remote without a default branch: the current branch answers.
  box.Sh(repo, "git remote set-head origin -d && git switch -q -c trunk");
  EXPECT_EQ(Opt(git.Queries().RemoteHead(bg, repo, "origin")), "<none>");
  EXPECT_EQ(*git.Queries().DefaultBranch(bg, repo), "trunk");
  EXPECT_EQ(Opt(git.Queries().RemoteHead(bg, repo, "nosuch")), "<none>");

  // No origin: the current branch, "main" when detached.
  std::string solo = box / "solo";
  // A repository without a remote, on a branch not called main, to tell the second source from the
  // final fallback.
  box.Sh(box.root(), "git init -q -b trunk solo && cd solo && git commit -q --allow-empty -m one");
  EXPECT_EQ(*git.Queries().DefaultBranch(bg, solo), "trunk");
  box.Sh(solo, "git switch -q --detach");
  EXPECT_EQ(*git.Queries().DefaultBranch(bg, solo), "main");
  // Unborn: HEAD names the branch to be.
  box.Sh(box.root(), "git init -q -b fresh unborn");
  EXPECT_EQ(*git.Queries().DefaultBranch(bg, box / "unborn"), "fresh");

  // Both symbolic-ref calls fail here; the error of the second is the one returned, with git's
  // status 128.
  auto outside = git.Queries().DefaultBranch(bg, box.root());
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(ExitCode(outside.error()), 128);
}

TEST(QueriesTest, CurrentBranchAndUpstream) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  box.Sh(box.root(), "git init -q unborn");
  Git git = box.git();
  struct Case {
    const char* name;
    std::string dir;
    std::string setup;
  };
  // The first three cases share one clone and each setup changes the state the one before left, so
  // their order matters.
  const Case cases[] = {
      {"branch with upstream", repo, ""},
      {"branch without upstream", repo, "git switch -q -c local"},
      {"detached", repo, "git switch -q --detach main"},
      {"unborn", box / "unborn", ""},
  };
  for (const Case& c : cases) {
    if (!c.setup.empty()) box.Sh(c.dir, c.setup);
    // Plain git is the reference. A failure of symbolic-ref in these cases means a detached HEAD,
    // for which the query answers with an empty string.
    proc::Outcome plain = box.TrySh(c.dir, "git symbolic-ref --short HEAD");
    auto branch = git.Queries().CurrentBranch(bg, c.dir);
    ASSERT_TRUE(branch.ok()) << c.name << ": " << branch.error();
    EXPECT_EQ(*branch, plain.exit_code == 0 ? std::string(strfmt::TrimSpace(plain.out)) : "") << c.name;

    // An unborn branch has no upstream and git fails to say so: an error.
    proc::Outcome up = box.TrySh(c.dir, "git rev-parse --abbrev-ref --symbolic-full-name @{upstream}");
    auto upstream = git.Queries().Upstream(bg, c.dir);
    if (up.exit_code == 0) {
      EXPECT_EQ(Opt(upstream), strfmt::TrimSpace(up.out)) << c.name;
    } else if (up.err.find("no upstream configured") != std::string::npos ||
               up.err.find("does not point to a branch") != std::string::npos) {
      EXPECT_EQ(Opt(upstream), "<none>") << c.name;
    } else {
      ASSERT_FALSE(upstream.ok()) << c.name;
      EXPECT_EQ(StderrOf(upstream.error()), strfmt::TrimSpace(up.err)) << c.name;
      EXPECT_EQ(ExitCode(upstream.error()), up.exit_code) << c.name;
    }
  }
}

TEST(QueriesTest, CommitsAndAncestry) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  // Builds this history: main gains m and n, side gains s from the same starting commit, and other
  // is an orphan that shares nothing with them. The annotated tag v1 points at n, the head of
  // main.
  box.Sh(repo,
         "git switch -q -c side && echo s > s.txt && git add s.txt && git commit -qm s && git switch -q main && "
         "echo m > m.txt && git add m.txt && git commit -qm m && echo n > n.txt && git add n.txt && git commit -qm n "
         "&& git tag -a v1 -m v1 && git switch -q --orphan other && git commit -q --allow-empty -m other && "
         "git switch -q main");
  Git git = box.git();
  std::string head = box.Plain(repo, "git rev-parse HEAD");
  std::string tag = box.Plain(repo, "git rev-parse v1");

  EXPECT_EQ(Opt(git.Queries().ResolveCommit(bg, repo, "v1")), head);
  EXPECT_EQ(Opt(git.Queries().RevParse(bg, repo, "v1")), tag);
  // An annotated tag is an object with its own name; without this check the two lines above could
  // not show that only ResolveCommit follows it.
  EXPECT_NE(tag, head);
  EXPECT_EQ(Opt(git.Queries().ResolveCommit(bg, repo, "nosuch")), "<none>");
  EXPECT_EQ(Opt(git.Queries().RevParse(bg, repo, "nosuch")), "<none>");
  EXPECT_EQ(Opt(git.Queries().ResolveCommit(bg, repo, "-x")), "<none>");
  EXPECT_FALSE(*git.Queries().CommitExists(bg, repo, "nosuch"));
  EXPECT_TRUE(*git.Queries().CommitExists(bg, repo, "side"));

  // Calls hands over the git calls recorded so far and clears the record, so the empty list below
  // shows that the two empty revs and the refused name never reached git.
  box.Calls();
  EXPECT_EQ(Opt(git.Queries().ResolveCommit(bg, repo, "")), "<none>");
  EXPECT_EQ(Opt(git.Queries().RevParse(bg, repo, "")), "<none>");
  auto abbreviated = git.Queries().HasCommit(bg, repo, head.substr(0, 12));
  ASSERT_FALSE(abbreviated.ok());
  EXPECT_EQ(abbreviated.error().message(), "git rev-parse: invalid commit \"" + head.substr(0, 12) + "\"");
  EXPECT_TRUE(errs::Is(abbreviated.error(), ErrRefused));
  EXPECT_TRUE(box.Calls().empty());
  EXPECT_TRUE(*git.Queries().HasCommit(bg, repo, head));
  // Well formed but absent: the answer is false, not an error.
  EXPECT_FALSE(*git.Queries().HasCommit(bg, repo, std::string(40, 'a')));
  // The tree exists but leads to no commit, so HasCommit must say false.
  auto tree = git.Queries().HasCommit(bg, repo, box.Plain(repo, "git rev-parse HEAD^{tree}"));
  ASSERT_TRUE(tree.ok()) << tree.error();
  EXPECT_FALSE(*tree);

  EXPECT_EQ(Opt(git.Queries().MergeBase(bg, repo, "main", "side")), box.Plain(repo, "git merge-base main side"));
  EXPECT_EQ(Opt(git.Queries().MergeBase(bg, repo, "main", "other")), "<none>");
  // An unknown name is no merge base, but for IsAncestor below it is an error.
  EXPECT_EQ(Opt(git.Queries().MergeBase(bg, repo, "main", "nosuch")), "<none>");
  EXPECT_TRUE(*git.Queries().IsAncestor(bg, repo, "main~1", "main"));
  EXPECT_TRUE(*git.Queries().IsAncestor(bg, repo, "main", "main"));
  EXPECT_FALSE(*git.Queries().IsAncestor(bg, repo, "side", "main"));
  EXPECT_FALSE(git.Queries().IsAncestor(bg, repo, "nosuch", "main").ok());

  auto ab = git.Queries().AheadBehind(bg, repo, "main", "side");
  ASSERT_TRUE(ab.ok()) << ab.error();
  EXPECT_EQ(std::to_string(ab->ahead) + "\t" + std::to_string(ab->behind),
            box.Plain(repo, "git rev-list --left-right --count main...side"));
  // m and n are only on main, s only on side. Fixed numbers are checked as well, so swapped sides
  // cannot go unnoticed.
  EXPECT_EQ(ab->ahead, 2);
  EXPECT_EQ(ab->behind, 1);
  auto unknown = git.Queries().AheadBehind(bg, repo, "main", "nosuch");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(FailureOf(unknown.error())->label, "rev-list");
}

TEST(QueriesTest, RefsAndRemotes) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  // A second remote with the same content and a relative URL, so that one branch name matches refs
  // of several remotes.
  box.Sh(repo, "git branch feature/x && git remote add fork ../origin/repo.git && git fetch -q fork");
  Git git = box.git();
  EXPECT_TRUE(*git.Queries().BranchExists(bg, repo, "feature/x"));
  // "feature" is only the leading part of feature/x, not a branch.
  EXPECT_FALSE(*git.Queries().BranchExists(bg, repo, "feature"));
  EXPECT_FALSE(*git.Queries().BranchExists(bg, repo, "nosuch"));
  EXPECT_TRUE(*git.Queries().RemoteBranchExists(bg, repo, "origin", "main"));
  EXPECT_FALSE(*git.Queries().RemoteBranchExists(bg, repo, "origin", "feature/x"));

  EXPECT_TRUE(*git.Queries().RemoteExists(bg, repo, "fork"));
  EXPECT_FALSE(*git.Queries().RemoteExists(bg, repo, "for"));
  auto remotes = git.Queries().Remotes(bg, repo);
  ASSERT_TRUE(remotes.ok()) << remotes.error();
  // The map is sorted by name, so the order here does not depend on git's.
  EXPECT_THAT(*remotes, ElementsAre(Pair("fork", "../origin/repo.git"), Pair("origin", box / "origin/repo.git")));

  std::string head = box.Plain(repo, "git rev-parse HEAD");
  EXPECT_EQ(*git.Queries().ShowBranchRefs(bg, repo, "main"), box.Plain(repo, "git show-ref main"));
  // The short name matches the local branch and the copy in both remotes, all on the same commit
  // after the clone.
  EXPECT_THAT(internal::Split(*git.Queries().ShowBranchRefs(bg, repo, "main"), '\n'),
              ElementsAre(head + " refs/heads/main", head + " refs/remotes/fork/main",
                          head + " refs/remotes/origin/main"));
  EXPECT_EQ(*git.Queries().ShowBranchRefs(bg, repo, "nosuch"), "");
  // Refused before git runs, where the leading dash could be taken for an option.
  auto bad = git.Queries().ShowBranchRefs(bg, repo, "-x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "git show-ref: invalid branch \"-x\"");

  // The value ends in two spaces, which ConfigGet must keep.
  box.Sh(repo, "git config branch.main.note 'spaced  ' && git config --add multi.key one");
  EXPECT_EQ(Opt(git.Queries().ConfigGet(bg, repo, "branch.main.note")), "spaced  ");
  EXPECT_EQ(Opt(git.Queries().ConfigGet(bg, repo, "branch.main.none")), "<none>");
  // git answers a key without a section with status 1 as well.
  EXPECT_EQ(Opt(git.Queries().ConfigGet(bg, repo, "nodot")), "<none>");
}

TEST(QueriesTest, ValidBranch) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  Git git = box.git();
  // Clears the calls made so far, so the counts below belong to ValidBranch alone.
  box.Calls();
  EXPECT_TRUE(*git.Queries().ValidBranch(bg, repo, "feature/x"));
  EXPECT_EQ(box.Calls().size(), 1u);
  EXPECT_FALSE(*git.Queries().ValidBranch(bg, repo, "a..b"));
  // "a..b" is turned down without starting git, while the next two names pass the first check and
  // cost one run each.
  EXPECT_TRUE(box.Calls().empty());
  EXPECT_FALSE(*git.Queries().ValidBranch(bg, repo, "foo.lock"));
  EXPECT_FALSE(*git.Queries().ValidBranch(bg, repo, "a/"));
  EXPECT_EQ(box.Calls().size(), 2u);
  // A cancelled context must give an error; false would claim that "x" is no valid name.
  auto [call, cancel] = ctx::WithCancel(bg);
  cancel();
  EXPECT_FALSE(git.Queries().ValidBranch(call, repo, "x").ok());
}

TEST(QueriesTest, DirtyAndDiffStat) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  Git git = box.git();
  EXPECT_FALSE(*git.Queries().Dirty(bg, repo));
  auto clean = git.Tree().DiffStat(bg, repo, "HEAD");
  ASSERT_TRUE(clean.ok()) << clean.error();
  EXPECT_EQ(clean->files + clean->added + clean->removed, 0);

  // Two tracked files are changed after a commit. Around them lie an ignored file, two symbolic
  // links (one pointing outside the repository), a named pipe and empty directories, none of which
  // may show up in the totals, and two untracked regular files that must.
  box.Sh(repo,
         "printf 'x\\0y' > bin.dat && printf 'a\\nb\\n' > two.txt && git add . && git commit -qm add && "
         "printf 'z\\0y' > bin.dat && printf 'a\\nc\\nd\\n' > two.txt && echo ignored > skip.log && "
         "echo '*.log' > .git/info/exclude && printf 'one\\ntwo\\nthree' > new.txt && ln -s two.txt link && "
         "ln -s ../../outside escape && echo secret > ../outside && mkfifo pipe && mkdir -p empty/inner && "
         "printf 'n\\0ul\\n' > nul.bin");
  EXPECT_TRUE(*git.Queries().Dirty(bg, repo));
  std::string numstat = box.Sh(repo, "git diff --numstat HEAD");
  // Fixes what git itself reports before the untracked files come in: no line counts for the
  // binary file, two lines added and one removed in two.txt.
  EXPECT_EQ(numstat, "-\t-\tbin.dat\n2\t1\ttwo.txt\n");
  auto sum = git.Tree().DiffStat(bg, repo, "HEAD");
  ASSERT_TRUE(sum.ok()) << sum.error();
  // bin.dat, two.txt; untracked new.txt (3 lines) and nul.bin (no lines).
  EXPECT_EQ(sum->files, 4);
  // Two lines come from two.txt and three from new.txt, whose last line has no line feed. bin.dat
  // and nul.bin add none.
  EXPECT_EQ(sum->added, 2 + 3);
  EXPECT_EQ(sum->removed, 1);

  auto bad = git.Tree().DiffStat(bg, repo, "nosuch");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(FailureOf(bad.error())->label, "diff");
}

TEST(QueriesTest, DiffStatCountsLinesOfTheFirstFiveHundredOnly) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  // 501 untracked files of one line each, one more than the number whose lines are counted: the
  // file total includes the last one, the line total does not.
  box.Sh(repo, "mkdir many && i=0; while [ $i -lt 501 ]; do echo line > many/f$(printf %03d $i); i=$((i+1)); done");
  auto sum = box.git().Tree().DiffStat(bg, repo, "HEAD");
  ASSERT_TRUE(sum.ok()) << sum.error();
  EXPECT_EQ(sum->files, 501);
  EXPECT_EQ(sum->added, 500);
}

TEST(QueriesTest, Branches) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  // The fixed committer date makes main the newest. a and b share the older commit, so their order
  // comes from the name although b was created first. The push brings origin/main to the same
  // commit.
  box.Sh(repo,
         "git branch b && git branch a && GIT_COMMITTER_DATE='1800000000 +0000' git commit -q --allow-empty -m new && "
         "git push -q origin main && git worktree add -q ../wt-a a");
  Git git = box.git();
  auto list = git.Queries().Branches(bg, repo);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->local.size(), 3u);
  EXPECT_EQ(list->local[0].name, "main");
  EXPECT_EQ(list->local[0].checked_out_in, repo);
  EXPECT_EQ(list->local[0].committed_at.Unix(), 1800000000);
  EXPECT_EQ(list->local[0].commit, box.Plain(repo, "git rev-parse main"));
  EXPECT_EQ(list->local[1].name, "a");
  // A linked worktree counts as a place where a branch is checked out, just like the main one.
  EXPECT_EQ(list->local[1].checked_out_in, box / "wt-a");
  EXPECT_EQ(list->local[2].name, "b");
  EXPECT_EQ(list->local[2].checked_out_in, "");
  ASSERT_EQ(list->remote.size(), 1u);
  EXPECT_EQ(list->remote[0].name, "origin/main");
  EXPECT_EQ(list->remote[0].checked_out_in, "");

  // HEAD names a branch here, but no ref exists until the first commit, so the list is empty and
  // the query still succeeds.
  box.Sh(box.root(), "git init -q unborn");
  auto unborn = git.Queries().Branches(bg, box / "unborn");
  ASSERT_TRUE(unborn.ok()) << unborn.error();
  EXPECT_TRUE(unborn->local.empty());
}

// While a rebase is stopped on a conflict, the queries still answer as
// plain git does.
TEST(QueriesTest, RebaseStoppedOnAConflict) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  // Both branches change a.txt differently, so the first commit of topic conflicts. The second,
  // which adds b.txt, is still waiting when the rebase stops.
  box.Sh(repo,
         "git switch -q -c topic && echo topic > a.txt && git commit -qam topic && echo more > b.txt && "
         "git add b.txt && git commit -qm more && git switch -q main && echo main > a.txt && git commit -qam main && "
         "git switch -q topic");
  // A non-zero status confirms that the rebase stopped; without the conflict the checks below
  // would mean nothing.
  EXPECT_NE(box.TrySh(repo, "git rebase main").exit_code, 0);
  Git git = box.git();
  // A rebase works on a detached HEAD, so there is no current branch although topic is being
  // rebased.
  EXPECT_EQ(*git.Queries().CurrentBranch(bg, repo), "");
  EXPECT_EQ(box.TrySh(repo, "git symbolic-ref HEAD").exit_code, 128);
  EXPECT_TRUE(*git.Queries().Dirty(bg, repo));
  auto top = git.Queries().Toplevel(bg, repo);
  EXPECT_EQ(Opt(top), repo);
  auto ab = git.Queries().AheadBehind(bg, repo, "HEAD", "topic");
  ASSERT_TRUE(ab.ok()) << ab.error();
  EXPECT_EQ(std::to_string(ab->ahead) + "\t" + std::to_string(ab->behind),
            box.Plain(repo, "git rev-list --left-right --count HEAD...topic"));
  auto sum = git.Tree().DiffStat(bg, repo, "HEAD");
  ASSERT_TRUE(sum.ok()) << sum.error();
  // Only the conflicted a.txt differs from HEAD; b.txt belongs to the commit not yet applied.
  EXPECT_EQ(sum->files, 1);
  auto list = git.Queries().Branches(bg, repo);
  ASSERT_TRUE(list.ok()) << list.error();
  // git lists the branch being rebased as checked out.
  std::string plain_list = box.Plain(repo, "git worktree list --porcelain");
  auto worktrees = git.Worktrees().Worktrees(bg, repo);
  ASSERT_TRUE(worktrees.ok());
  ASSERT_EQ(worktrees->size(), 1u);
  // Compared with what plain git lists instead of a fixed value, so the test follows git's own
  // view of a worktree during a rebase.
  EXPECT_EQ((*worktrees)[0].detached, plain_list.find("\ndetached") != std::string::npos);
  EXPECT_EQ((*worktrees)[0].head, box.Plain(repo, "git rev-parse HEAD"));
}

}  // namespace
}  // namespace corvane::gitx
