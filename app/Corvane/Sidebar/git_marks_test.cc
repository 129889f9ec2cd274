// Git marks as one table: a workspace's git state in, every text out.
#include "app/Corvane/Sidebar/git_marks.h"

#include <QTest>
#include <functional>

using corvane::sidebar::GitMarks;
namespace v1 = corvane::v1;

namespace {

// Builds a workspace on branch "feat" with an operation in it. The operation's branch is a
// separate field and can differ; the rebase tooltip reads that one, not the workspace's.
v1::Workspace Operation(v1::GitOperationKind kind, uint32_t step, uint32_t steps, bool conflicts,
                        const std::string& branch = "feat") {
  v1::Workspace w;
  w.set_branch("feat");
  v1::GitOperation* op = w.mutable_git()->mutable_operation();
  op->set_kind(kind);
  op->set_step(step);
  op->set_steps(steps);
  op->set_conflicts(conflicts);
  op->set_branch(branch);
  return w;
}

// Builds a workspace without an operation, so the constructor goes on to the counts. The counts
// come in pairs, ahead before behind, first against the upstream and then against the base. The
// upstream is derived from the branch: "feat" gives "origin/feat", an empty branch gives
// "origin/".
v1::Workspace Sync(const std::string& branch, const std::string& base, uint32_t ahead_up, uint32_t behind_up,
                   uint32_t ahead_base, uint32_t behind_base, bool unpublished = false) {
  v1::Workspace w;
  w.set_branch(branch);
  v1::GitStatus* g = w.mutable_git();
  g->set_upstream("origin/" + branch);
  g->set_ahead_upstream(ahead_up);
  g->set_behind_upstream(behind_up);
  g->set_base(base);
  g->set_ahead_base(ahead_base);
  g->set_behind_base(behind_base);
  g->set_unpublished(unpublished);
  return w;
}

// Every text of the marks, one field per line, absent ones as "-".
std::string Texts(const GitMarks& m) {
  // A missing optional prints "-" while an empty tooltip leaves just its prefix and a space, so
  // the two stay distinguishable in the expected strings. The second line of a tooltip carries no
  // prefix of its own.
  return "label " + m.OperationText().value_or("-") + "\nop " + m.OperationTooltip() + "\nsync " + m.SyncTooltip() +
         "\nbase " + m.BaseTooltip() + "\nspoken " + m.Spoken().value_or("-") + "\nempty " +
         (m.IsEmpty() ? "yes" : "no");
}

}  // namespace

// Qt Test runs each private slot as one test function. The expected texts are written out in full,
// so a change of wording in GitMarks has to be repeated here.
class GitMarksTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Compares all texts of a workspace at once, so a row about one mark also proves that the others
  // stay silent.
  void Table() {
    struct Case {
      const char* name;
      v1::Workspace workspace;
      std::string want;
    };
    // Starts from a rebase and then adds counts to the same git status, 2 to push and 4 ahead of
    // the base. None of them may show up in the expected texts.
    v1::Workspace rebase_ahead = Operation(v1::GIT_OPERATION_KIND_REBASE, 3, 7, false);
    rebase_ahead.mutable_git()->set_ahead_upstream(2);
    rebase_ahead.mutable_git()->set_base("origin/main");
    rebase_ahead.mutable_git()->set_ahead_base(4);
    // Rows that expect silence still carry counts where that matters: a base of "origin/feat" on
    // branch "feat" has 3 ahead and 2 behind, and the marks must be empty all the same. Kind 77
    // stands for a number outside the named kinds and exercises the default words.
    const std::vector<Case> cases = {
        {"no git status", v1::Workspace(), "label -\nop \nsync \nbase \nspoken -\nempty yes"},
        {"rebase hides the other marks", rebase_ahead,
         "label rebasing 3/7\nop Rebasing feat at step 3 of 7\nIf it stopped: git rebase --continue, or --abort"
         "\nsync \nbase \nspoken rebasing 3/7\nempty no"},
        {"rebase without a branch", Operation(v1::GIT_OPERATION_KIND_REBASE, 2, 5, false, ""),
         "label rebasing 2/5\nop Rebasing at step 2 of 5\nIf it stopped: git rebase --continue, or --abort"
         "\nsync \nbase \nspoken rebasing 2/5\nempty no"},
        {"rebase conflict", Operation(v1::GIT_OPERATION_KIND_REBASE, 3, 7, true),
         "label rebase conflict 3/7\nop Rebase stopped on conflicts at step 3 of 7\nResolve them, then git rebase "
         "--continue\nsync \nbase \nspoken rebase conflict 3/7\nempty no"},
        {"merge without steps", Operation(v1::GIT_OPERATION_KIND_MERGE, 0, 0, false),
         "label merging\nop Merge in progress\nCommit to finish, or git merge --abort\nsync \nbase \nspoken "
         "merging\nempty no"},
        {"merge conflict", Operation(v1::GIT_OPERATION_KIND_MERGE, 0, 0, true),
         "label merge conflict\nop Merge stopped on conflicts\nResolve them, then commit\nsync \nbase \nspoken merge "
         "conflict\nempty no"},
        {"cherry-pick", Operation(v1::GIT_OPERATION_KIND_CHERRY_PICK, 1, 3, false),
         "label cherry-picking 1/3\nop Cherry-pick in progress\ngit cherry-pick --continue, or --abort\nsync \nbase "
         "\nspoken cherry-picking 1/3\nempty no"},
        {"revert conflict", Operation(v1::GIT_OPERATION_KIND_REVERT, 0, 0, true),
         "label revert conflict\nop Revert stopped on conflicts\nResolve them, then git revert --continue\nsync "
         "\nbase \nspoken revert conflict\nempty no"},
        {"bisect", Operation(v1::GIT_OPERATION_KIND_BISECT, 4, 0, false),
         "label bisecting\nop Bisect in progress\ngit bisect reset when done\nsync \nbase \nspoken bisecting\nempty "
         "no"},
        {"unknown kind", Operation(static_cast<v1::GitOperationKind>(77), 0, 0, false),
         "label git busy\nop A git operation in progress\ngit --continue, or --abort\nsync \nbase \nspoken git "
         "busy\nempty no"},
        {"unknown kind, conflicts", Operation(static_cast<v1::GitOperationKind>(77), 0, 0, true),
         "label git conflict\nop A git operation stopped on conflicts\nResolve them, then git --continue\nsync "
         "\nbase \nspoken git conflict\nempty no"},
        {"single counts", Sync("feat", "origin/main", 1, 1, 1, 1),
         "label -\nop \nsync 1 commit not pushed to origin/feat\n1 commit on origin/feat to pull\nbase 1 commit not "
         "on origin/main\norigin/main has 1 commit this branch lacks: rebase to catch up\nspoken 1 to push, 1 to "
         "pull, 1 ahead, 1 behind base\nempty no"},
        {"two to push, base both ways", Sync("feat", "origin/main", 2, 0, 3, 1),
         "label -\nop \nsync 2 commits not pushed to origin/feat\nbase 3 commits not on origin/main\norigin/main has "
         "1 commit this branch lacks: rebase to catch up\nspoken 2 to push, 3 ahead, 1 behind base\nempty no"},
        {"ahead of base only", Sync("feat", "origin/main", 0, 0, 3, 0),
         "label -\nop \nsync \nbase 3 commits not on origin/main\nspoken 3 ahead\nempty no"},
        {"behind base only", Sync("feat", "origin/main", 0, 0, 0, 2),
         "label -\nop \nsync \nbase origin/main has 2 commits this branch lacks: rebase to catch up\nspoken 2 behind "
         "base\nempty no"},
        {"base is the branch on origin", Sync("feat", "origin/feat", 0, 0, 3, 2),
         "label -\nop \nsync \nbase \nspoken -\nempty yes"},
        {"base is the branch itself", Sync("feat", "feat", 0, 0, 3, 2), "label -\nop \nsync \nbase \nspoken -\nempty yes"},
        {"detached head keeps the base", Sync("", "origin/", 0, 0, 3, 0),
         "label -\nop \nsync \nbase 3 commits not on origin/\nspoken 3 ahead\nempty no"},
        {"unpublished", Sync("feat", "origin/main", 0, 0, 0, 0, true),
         "label -\nop \nsync \nbase \nspoken not on origin\nempty no"},
        {"zero counts", Sync("feat", "origin/main", 0, 0, 0, 0), "label -\nop \nsync \nbase \nspoken -\nempty yes"},
    };
    for (const Case& c : cases) {
      std::string got = Texts(GitMarks(c.workspace));
      // The row's name is put on both sides so that a failure tells which row it was. QCOMPARE
      // leaves the function on a mismatch, so the rows after it are not run.
      QCOMPARE(std::string(c.name) + "\n" + got, std::string(c.name) + "\n" + c.want);
    }
  }

  // Looks at the stored fields, where the table looks at the texts: hidden marks must not be kept
  // in the value, or two marks that draw the same could compare unequal.
  void OperationHidesTheRest() {
    v1::Workspace w = Sync("feat", "origin/main", 2, 1, 3, 1, true);
    // Touching the submessage makes it present, which is what the constructor tests. The step
    // numbers stay 0.
    w.mutable_git()->mutable_operation()->set_kind(v1::GIT_OPERATION_KIND_MERGE);
    GitMarks m(w);
    QVERIFY(m.operation().has_value());
    QVERIFY(m.upstream().empty() && m.base().empty());
    // Without the early return the sum would be 2 + 1 + 3 + 1 = 7. The zero is spelled as int64_t
    // to match the type of the accessors.
    QCOMPARE(m.ahead_upstream() + m.behind_upstream() + m.ahead_base() + m.behind_base(), int64_t{0});
    QVERIFY(!m.unpublished());
    // No git status and a default value are equal, so a view comparing old and new marks sees no
    // change between them.
    QVERIFY(GitMarks(v1::Workspace()) == GitMarks());
  }

  void Arrows() {
    QCOMPARE(GitMarks::Arrows(2, 1), std::optional<std::string>("\u21912 \u21931"));
    QCOMPARE(GitMarks::Arrows(0, 4), std::optional<std::string>("\u21934"));
    QCOMPARE(GitMarks::Arrows(1, 0), std::optional<std::string>("\u21911"));
    QCOMPARE(GitMarks::Arrows(0, 0), std::nullopt);
    // The parameters are signed, so negative counts can arrive; they behave like 0 and draw no
    // arrow.
    QCOMPARE(GitMarks::Arrows(-1, -3), std::nullopt);
  }

  void OutsideNamesAreMadeVisible() {
    // The hex escape ends at the "i", which is not a hex digit. A following letter from a to f
    // would be swallowed into the escape and change the byte.
    v1::Workspace w = Sync("feat", "origin/ma\x1bin", 1, 0, 1, 0);
    // Replaces the upstream that Sync derived. U+202E, the right-to-left override, is expected to
    // become the replacement character U+FFFD, while the escape byte 0x1b gets its own picture,
    // 0x2400 + 0x1b = U+241B.
    w.mutable_git()->set_upstream("up\u202estream");
    GitMarks m(w);
    QCOMPARE(m.SyncTooltip(), std::string("1 commit not pushed to up\ufffdstream"));
    QCOMPARE(m.BaseTooltip(), std::string("1 commit not on origin/ma\u241bin"));
    QCOMPARE(m.base(), std::string("origin/ma\x1bin"));  // the value itself stays raw
    // A raw line feed in the branch would split the tooltip into three lines. It must appear as
    // U+240A, leaving the one real break before the hint.
    v1::Workspace r = Operation(v1::GIT_OPERATION_KIND_REBASE, 0, 0, false, "fe\nat");
    QCOMPARE(GitMarks(r).OperationTooltip(),
             std::string("Rebasing fe\u240aat\nIf it stopped: git rebase --continue, or --abort"));
  }

  void DiffTooltip() {
    // A fresh message has an empty base, which selects the general wording.
    v1::DiffStats d;
    QCOMPARE(GitMarks::DiffTooltip(d), std::string("Changes against the base"));
    d.set_base("HEAD");
    QCOMPARE(GitMarks::DiffTooltip(d), std::string("Uncommitted changes"));
    // Neither empty nor "HEAD", so the name itself is shown, with the bell byte 0x07 as U+2407.
    d.set_base("origin/m\x07");
    QCOMPARE(GitMarks::DiffTooltip(d),
             std::string("Changes since the merge base with origin/m\u2407, committed and uncommitted"));
  }
};

// The guiless main starts a QCoreApplication without a display, which is enough for code that only
// builds strings. The moc file is included after it because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(GitMarksTest)
#include "git_marks_test.moc"
