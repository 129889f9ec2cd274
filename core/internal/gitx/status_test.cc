// The combined status and ref queries on real repositories, each answer
// checked against the single queries they stand in for; and their parsers
// on output git should never print.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "core/internal/gitx/git.h"
#include "core/internal/gitx/test_repo.h"

namespace corvane::gitx {
namespace {

using namespace std::string_literals;

const ctx::Context bg;

// One repository state to test. The letters and digits of name become the test's name, so two
// entries must still differ once spaces and punctuation are dropped.
struct RepoCase {
  const char* name;
  const char* script;  // run in a clone of origin on branch main
};

// The clone has a second clone, "other", to push from.
const RepoCase kRepoCases[] = {
    {"clean", ""},
    {"ahead and behind its upstream",
     "git switch -q -c topic && git push -q -u origin topic && echo b > b.txt && git add b.txt && "
     "git commit -qm b && (cd ../other && git fetch -q && git switch -q topic && echo c > c.txt && git add c.txt && "
     "git commit -qm c && git push -q) && git fetch -q"},
    {"staged, changed, untracked and ignored",
     "echo changed >> a.txt && echo s > s.txt && git add s.txt && mkdir -p new/deep && echo n > new/deep/n.txt && "
     "printf 'x\\n' > 'with space.txt' && printf 'y\\n' > \"$(printf 'line\\nfeed')\" && echo '*.log' > .gitignore && "
     "echo l > x.log"},
    {"only untracked", "echo u > u.txt && mkdir d && echo v > d/v.txt"},
    {"a rename", "git mv a.txt renamed.txt"},
    {"a deleted file", "rm a.txt"},
    {"detached", "git switch -q --detach"},
    {"a branch named (detached)", "git switch -q -c '(detached)'"},
    {"unborn", "git switch -q --orphan fresh && echo f > f.txt"},
    {"a rebase stopped on a conflict",
     "(cd ../other && echo theirs > a.txt && git commit -qam theirs && git push -q) && echo ours > a.txt && "
     "git commit -qam ours && git fetch -q && ! git rebase -q origin/main >/dev/null 2>&1"},
    {"a merge stopped on a conflict",
     "git switch -q -c side && echo side > a.txt && git commit -qam side && git switch -q main && "
     "echo main > a.txt && git commit -qam main && ! git merge -q side >/dev/null 2>&1"},
    {"its upstream gone",
     "git switch -q -c gone && git push -q -u origin gone && git push -q origin :gone && git fetch -q --prune"},
    {"a local upstream", "git switch -q -c local --track main && git commit -q --allow-empty -m l"},
    {"no upstream", "git switch -q -c lone"},
    {"an unrelated history", "git switch -q --orphan lone && echo l > l.txt && git add l.txt && git commit -qm l"},
    {"an upstream on another remote",
     "git remote add second \"$(git remote get-url origin)\" && git fetch -q second && "
     "git switch -q -c two --track second/main"},
};

// Takes its argument by value so the caller's list keeps its order. Lists compared through it may
// differ in order but not in how often a path occurs.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class RepoCaseTest : public ::testing::TestWithParam<RepoCase> {};

// Takes one Status of the prepared repository, then asks git for the same facts one at a time and
// compares. The expected values come from those queries, not from the table, so a new entry in
// kRepoCases needs only a name and a script.
TEST_P(RepoCaseTest, StatusAndRefTipsAgreeWithTheSingleQueries) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  // Made before the script runs, because some scripts change into ../other to commit and push from
  // there.
  box.Sh(box.root(), "git clone -q origin/repo.git other");
  box.Sh(repo, GetParam().script);
  // PlainEnv lacks the GIT_DIR, GIT_WORK_TREE and GIT_INDEX_FILE that box.git() adds, so nothing
  // points git away from repo.
  Git git{box.PlainEnv()};

  auto st = git.Tree().Status(bg, repo);
  ASSERT_TRUE(st.ok()) << st.error();

  auto head = git.Queries().ResolveCommit(bg, repo, "HEAD");
  ASSERT_TRUE(head.ok());
  // On an unborn branch ResolveCommit succeeds without a value, which has to match the empty head.
  EXPECT_EQ(st->head, head->value_or(""));

  auto branch = git.Queries().CurrentBranch(bg, repo);
  ASSERT_TRUE(branch.ok());
  // Checked in one direction only. A branch named "(detached)" also sets detached while
  // CurrentBranch returns its name, so the reverse would fail for that case; the name comparison
  // below is skipped there for the same reason.
  if (branch->empty()) {
    EXPECT_TRUE(st->detached);
  }
  if (!st->detached) {
    EXPECT_EQ(st->branch, *branch);
  }

  auto upstream = git.Queries().Upstream(bg, repo);
  // has_counts decides here, not a non-empty upstream: git still names an upstream whose ref is
  // gone but prints no counts for it. In the "ahead and behind" case both counts are 1, the commit
  // of b.txt here and the commit of c.txt pushed from other.
  if (st->has_counts) {
    ASSERT_TRUE(upstream.ok() && upstream->has_value()) << st->upstream;
    EXPECT_EQ(st->upstream, **upstream);
    auto ab = git.Queries().AheadBehind(bg, repo, "HEAD", **upstream);
    ASSERT_TRUE(ab.ok());
    EXPECT_EQ(st->ahead, ab->ahead);
    EXPECT_EQ(st->behind, ab->behind);
  } else if (upstream.ok()) {
    EXPECT_FALSE(upstream->has_value()) << **upstream;
  }

  // The index keeps several stages of a path only while it is unmerged, so any output here means a
  // conflict.
  auto unmerged = git.Run(bg, repo, kTimeLimit, {"ls-files", "--unmerged", "-z"});
  ASSERT_TRUE(unmerged.ok());
  EXPECT_EQ(st->conflicts, !unmerged->empty());

  // Changed: any tracked path that differs between HEAD, index and tree.
  std::string porcelain = box.Sh(repo, "git status --porcelain | grep -v '^[?][?]' || true");
  // grep exits with 1 when it selects no line, and Sh fails the test on a non-zero exit; the "||
  // true" lets a clean tree through.
  EXPECT_EQ(st->changed, !porcelain.empty()) << porcelain;
  // And the paths of those records.
  auto short_form = git.Run(bg, repo, kTimeLimit, {"status", "--porcelain", "-z", "--no-renames", "--untracked-files=no"});
  ASSERT_TRUE(short_form.ok());
  std::vector<std::string> changed;
  for (std::string_view r : internal::Split(*short_form, '\0')) {
    // A short record is two status letters, a space and the path, so " M a.txt" gives a.txt from
    // offset 3. The size check also drops the empty piece after the last NUL.
    if (r.size() > 3) changed.emplace_back(r.substr(3));
  }
  EXPECT_EQ(Sorted(st->changed_paths), Sorted(changed));
  EXPECT_EQ(st->changes.empty(), changed.empty());
  EXPECT_FALSE(st->submodules);

  // --exclude-standard leaves out ignored files such as x.log, which ParseStatus does not put in
  // untracked either.
  auto others = git.Run(bg, repo, kTimeLimit, {"ls-files", "--others", "--exclude-standard", "-z"});
  ASSERT_TRUE(others.ok());
  std::vector<std::string> listed;
  for (std::string_view p : internal::Split(*others, '\0')) {
    if (!p.empty()) listed.emplace_back(p);
  }
  EXPECT_EQ(Sorted(st->untracked), Sorted(listed));

  // The diff statistics put together as the poller does.
  if (!st->head.empty()) {
    // DiffStat's totals must equal the tracked numbers plus those of CountUntracked. The removed
    // lines need no such share, since an untracked file has nothing in HEAD to remove from.
    auto whole = git.Tree().DiffStat(bg, repo, "HEAD");
    auto tracked = git.Tree().DiffNumstat(bg, repo, "HEAD");
    // These views point into st->untracked, which must stay unchanged while paths is in use.
    std::vector<std::string_view> paths(st->untracked.begin(), st->untracked.end());
    auto counted = CountUntracked(repo, paths);
    ASSERT_TRUE(whole.ok() && tracked.ok() && counted.ok());
    EXPECT_EQ(whole->files, tracked->files + counted->first);
    EXPECT_EQ(whole->added, tracked->added + counted->second);
    EXPECT_EQ(whole->removed, tracked->removed);
    if (!st->changed) {
      EXPECT_EQ(tracked->files, 0);
    }

    // From the merge base with origin/main in one diff, when it has one.
    auto base = git.Queries().ResolveCommit(bg, repo, "refs/remotes/origin/main");
    auto merge_base = git.Queries().MergeBase(bg, repo, "origin/main", "HEAD");
    ASSERT_TRUE(base.ok() && base->has_value() && merge_base.ok());
    // An empty last argument compares the merge base with the work tree, and a commit compares it
    // with that commit. The two expectations below are built to match.
    auto from_tree = git.Tree().DiffNumstatFromMergeBase(bg, repo, **base, "");
    auto from_head = git.Tree().DiffNumstatFromMergeBase(bg, repo, **base, st->head);
    // The "unrelated history" case shares no commit with origin/main, so both diffs have to fail
    // rather than report zeros.
    if (!merge_base->has_value()) {
      EXPECT_FALSE(from_tree.ok());
      EXPECT_FALSE(from_head.ok());
    } else {
      auto want_tree = git.Tree().DiffNumstat(bg, repo, **merge_base);
      auto out = git.Run(bg, repo, kTimeLimit, {"diff", "--numstat", "--no-renames", **merge_base, st->head});
      ASSERT_TRUE(from_tree.ok() && from_head.ok() && want_tree.ok() && out.ok());
      auto want_head = ParseNumstat(*out);
      ASSERT_TRUE(want_head.ok());
      EXPECT_EQ(std::tie(from_tree->files, from_tree->added, from_tree->removed),
                std::tie(want_tree->files, want_tree->added, want_tree->removed));
      EXPECT_EQ(std::tie(from_head->files, from_head->added, from_head->removed),
                std::tie(want_head->files, want_head->added, want_head->removed));
    }
  }

  // Ref tips: the commits, and the current branch's upstream.
  std::vector<std::string> refs = {"refs/remotes/origin/main", "refs/heads/main", "refs/tags/nosuch",
                                   "refs/remotes/origin/" + *branch};
  // On main this repeats refs/heads/main, and the list above already names
  // refs/remotes/origin/main twice, so RefTips is tried with duplicates too.
  if (!branch->empty()) refs.push_back("refs/heads/" + *branch);
  auto tips = git.Tree().RefTips(bg, repo, refs);
  ASSERT_TRUE(tips.ok()) << tips.error();
  for (const std::string& ref : refs) {
    auto c = git.Queries().ResolveCommit(bg, repo, ref);
    ASSERT_TRUE(c.ok());
    auto it = tips->find(ref);
    // A ref missing from the map and a commit that does not resolve both become "", so
    // refs/tags/nosuch must be absent on both sides.
    EXPECT_EQ(it == tips->end() ? "" : it->second.commit, c->value_or("")) << ref;
  }
  // An unborn branch has a name but no ref yet, hence the contains check before at().
  if (!branch->empty() && tips->contains("refs/heads/" + *branch)) {
    const RefTip& tip = tips->at("refs/heads/" + *branch);
    if (upstream.ok() && upstream->has_value()) {
      EXPECT_EQ(tip.upstream_short, **upstream);
    } else if (upstream.ok()) {
      EXPECT_EQ(tip.upstream, "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Repos, RepoCaseTest, ::testing::ValuesIn(kRepoCases),
                         [](const ::testing::TestParamInfo<RepoCase>& info) {
                           std::string name;
                           for (char c : std::string(info.param.name)) {
                             // Test names can't hold spaces or punctuation: "a branch named
                             // (detached)" becomes "abranchnameddetached". The cast keeps isalnum
                             // defined for negative char values.
                             if (isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

// RefTips takes full ref names only. Wildcards, a name without refs/ and an option are each
// refused with ErrRefused.
TEST(StatusTest, RefTipsRefusesPatterns) {
  Sandbox box;
  std::string repo = box.Clone("repo");
  Git git = box.git();
  for (const char* ref : {"refs/heads/*", "heads/main", "--all", "refs/heads/a?"}) {
    auto tips = git.Tree().RefTips(bg, repo, {ref});
    ASSERT_FALSE(tips.ok()) << ref;
    EXPECT_TRUE(errs::Is(tips.error(), ErrRefused)) << ref;
  }
  // Sh runs plain git outside the log, so an empty log shows that the refusals came before git was
  // started.
  EXPECT_TRUE(box.Calls().empty());
  // A name matches the refs below it too; only the one asked for answers.
  box.Sh(repo, "git branch main2 && git update-ref refs/heads/x/y HEAD");
  auto tips = git.Tree().RefTips(bg, repo, {"refs/heads/x", "refs/heads/main"});
  ASSERT_TRUE(tips.ok());
  // Under refs/heads/x there is only x/y, and main2 merely begins with main, so one of the two
  // names asked for has an answer.
  EXPECT_EQ(tips->size(), 1u);
  EXPECT_TRUE(tips->contains("refs/heads/main"));
}

TEST(StatusTest, ParseStatusReadsEveryKindOfRecord) {
  const std::string oid(40, 'a');
  // The s suffix is needed because a plain literal would be cut at its first NUL. "# stash 4"
  // stands for a header the parser passes over.
  std::string out = "# branch.oid " + oid + "\0# branch.head topic\0# branch.upstream origin/topic\0"s +
                    "# branch.ab +2 -3\0# stash 4\0"s +
                    "1 .M N... 100644 100644 100644 x y a.txt\0"s +
                    "2 R. N... 100644 100644 100644 x y R100 new.txt\0old.txt\0"s +
                    "u UU N... 100644 100644 100644 100644 x y z with space.txt\0"s +
                    "1 .M SC.. 160000 160000 160000 x y sub\0"s + "! ignored.log\0? new dir/u.txt\0"s;
  auto st = ParseStatus(out);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(st->head, oid);
  EXPECT_EQ(st->branch, "topic");
  EXPECT_EQ(st->upstream, "origin/topic");
  EXPECT_TRUE(st->has_counts);
  EXPECT_EQ(st->ahead, 2);
  EXPECT_EQ(st->behind, 3);
  EXPECT_TRUE(st->changed);
  EXPECT_TRUE(st->conflicts);
  EXPECT_EQ(st->untracked, std::vector<std::string>{"new dir/u.txt"});
  // Paths follow the order of the records, with a rename's new name before its old one. "with
  // space.txt" stays whole because only the first ten spaces of a "u" record are skipped.
  EXPECT_EQ(st->changed_paths, (std::vector<std::string>{"a.txt", "new.txt", "old.txt", "with space.txt", "sub"}));
  EXPECT_TRUE(st->submodules);
  // Headers and the "!" and "?" records are left out, and each NUL is back in its place.
  EXPECT_EQ(st->changes, "1 .M N... 100644 100644 100644 x y a.txt\0"
                         "2 R. N... 100644 100644 100644 x y R100 new.txt\0old.txt\0"
                         "u UU N... 100644 100644 100644 100644 x y z with space.txt\0"
                         "1 .M SC.. 160000 160000 160000 x y sub\0"s);
}

TEST(StatusTest, ParseStatusRefusesWhatGitNeverPrints) {
  const std::string oid = "# branch.oid " + std::string(40, 'a') + "\0"s;
  // Entries that start with oid have a valid branch.oid, so what follows is what must be refused.
  // In the last "2" entry the piece after the final NUL is empty and can't serve as the original
  // path; the "1" entry without a path has seven spaces where AddChange needs eight.
  const std::string cases[] = {
      "",
      "garbage",
      "# branch.head main\0"s,
      "# branch.oid nothex\0"s,
      oid + "# branch.ab 2 3\0"s,
      oid + "# branch.ab +2\0"s,
      oid + "# branch.ab +-2 -3\0"s,
      oid + "# branch.head \0"s,
      oid + "2 R. N... x\0"s,
      oid + "X what\0"s,
      oid + "1\0"s,
      oid + "1 .M N... 100644 100644 100644 x y\0"s,
      oid + "2 R. N... 100644 100644 100644 x y R100 new.txt\0"s,
      oid + "u UU N... 100644 100644 100644 100644 x y z\0"s,
  };
  for (const std::string& out : cases) {
    auto st = ParseStatus(out);
    ASSERT_FALSE(st.ok()) << out;
    EXPECT_TRUE(errs::Is(st.error(), ErrOutput)) << out;
  }
}

TEST(StatusTest, ParseRefTips) {
  const std::string a(40, 'a'), b(40, 'b');
  // Each line has seven fields, the last two being the upstream and its short form. The tag's own
  // object is b but its commit is a, taken from the fifth field; a tag of a tree has no commit at
  // all.
  auto tips = ParseRefTips("refs/heads/x\0commit\0"s + a + "\0\0\0refs/remotes/origin/x\0origin/x\n"s +
                           "refs/tags/t\0tag\0"s + b + "\0commit\0"s + a + "\0\0\n"s +
                           "refs/tags/tree\0tree\0"s + b + "\0\0\0\0\n"s);
  ASSERT_TRUE(tips.ok()) << tips.error();
  EXPECT_EQ(tips->at("refs/heads/x"), (RefTip{a, "refs/remotes/origin/x", "origin/x"}));
  EXPECT_EQ(tips->at("refs/tags/t").commit, a);
  EXPECT_EQ(tips->at("refs/tags/tree").commit, "");

  // The first input ends after three of the seven fields. The others have all seven, but one has a
  // name outside refs/ and the other "short" for an object name.
  for (std::string bad : {"refs/heads/x\0commit\0"s + a, "x\0commit\0"s + a + "\0\0\0\0"s,
                          "refs/heads/x\0commit\0short\0\0\0\0"s}) {
    auto r = ParseRefTips(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(errs::Is(r.error(), ErrOutput));
  }
}

}  // namespace
}  // namespace corvane::gitx
