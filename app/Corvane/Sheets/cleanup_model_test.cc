// CleanupModel over the recording commands and a mirror fed a snapshot:
// candidates made from the answer, the run one call at a time with its
// failures and kept branches, and the age text.
#include "app/Corvane/Sheets/cleanup_model.h"

#include <QTest>

#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/recording_commands.h"

using corvane::orvikclient::StreamUpdate;
using corvane::sheets::CleanupModel;
using corvane::state::DaemonError;
using corvane::state::DaemonState;
using corvane::state::RecordingCommands;
namespace v1 = corvane::v1;

namespace {

// Empty strings stand for a field a workspace lacks, such as w2's branch.
v1::Workspace Ws(std::string id, std::string project, v1::WorkspaceKind kind, std::string name, std::string branch,
                 std::string title) {
  v1::Workspace w;
  w.set_id(std::move(id));
  w.set_project_id(std::move(project));
  w.set_kind(kind);
  w.set_name(std::move(name));
  w.set_branch(std::move(branch));
  w.set_title(std::move(title));
  return w;
}

// One project and four workspaces, each picked for a different title or project case: w1 has a
// name and a branch, w2 is a checkout with no branch, w3 points at a project absent from the
// snapshot, and w4 has a title of its own.
struct Rig {
  Rig() {
    v1::Snapshot s;
    v1::Project* p = s.add_projects();
    p->set_id("p1");
    // The trailing escape byte makes the escaping visible: the candidate's project must read
    // "alpha" followed by U+241B.
    p->set_name("alpha\x1b");
    *s.add_workspaces() = Ws("w1", "p1", v1::WORKSPACE_KIND_WORKTREE, "fox", "feat", "");
    *s.add_workspaces() = Ws("w2", "p1", v1::WORKSPACE_KIND_CHECKOUT, "checkout", "", "");
    *s.add_workspaces() = Ws("w3", "gone", v1::WORKSPACE_KIND_CHECKOUT, "checkout", "main", "");
    *s.add_workspaces() = Ws("w4", "p1", v1::WORKSPACE_KIND_WORKTREE, "owl", "", "Fix\x01" "bell");
    // The mirror must hold the workspaces before a load is answered, because candidates whose
    // workspace it does not know are dropped.
    state.Apply(StreamUpdate::Snapshot(s));
  }
  DaemonState state{std::chrono::system_clock::now()};
  RecordingCommands fake;
};

// action is a plain int so that a test can send a value with no enumerator, such as 77. A zero
// time leaves its timestamp field absent instead of setting it to the epoch.
v1::CleanupCandidate Wire(std::string workspace, uint64_t number, int action, int64_t merged, int64_t closed) {
  v1::CleanupCandidate c;
  c.set_workspace_id(std::move(workspace));
  c.set_number(number);
  c.set_action(static_cast<v1::CleanupAction>(action));
  if (merged) c.mutable_merged_at()->set_seconds(merged);
  if (closed) c.mutable_closed_at()->set_seconds(closed);
  return c;
}

// Loads w1 (remove), w2, w4 (archive); the unknown one is dropped.
void Loaded(Rig& rig, CleanupModel& model) {
  // Load only records its call; the answer is supplied by hand below. The last index,
  // calls().size() - 1, is therefore the call just made, whatever was recorded earlier.
  model.Load(&rig.fake);
  v1::ListCleanupCandidatesResponse answer;
  *answer.add_candidates() = Wire("w1", 1, v1::CLEANUP_ACTION_REMOVE, 100, 0);
  *answer.add_candidates() = Wire("missing", 9, 1, 100, 0);
  *answer.add_candidates() = Wire("w2", 2, v1::CLEANUP_ACTION_ARCHIVE, 0, 0);
  *answer.add_candidates() = Wire("w4", 4, 77, 100, 200);
  QVERIFY(rig.fake.Answer(rig.fake.calls().size() - 1, answer));
}

}  // namespace

class CleanupModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void CandidatesFromTheAnswer() {
    // The rig is declared before the model because the model keeps a pointer to rig.state, and
    // locals are destroyed in reverse order.
    Rig rig;
    CleanupModel model(std::nullopt, &rig.state);
    Loaded(rig, model);
    QCOMPARE(rig.fake.CallLines()[0], (std::vector<std::string>{"ListCleanupCandidates", "<none>", "true"}));
    QVERIFY(model.loaded() && !model.loading() && !model.error());
    const auto& c = model.candidates();
    QCOMPARE(c.size(), 3u);
    QCOMPARE(c[0].title, "fox");  // a worktree is titled by its name even with a branch
    QCOMPARE(c[0].project, "alpha\u241b");
    QCOMPARE(c[0].action, v1::CLEANUP_ACTION_REMOVE);
    QCOMPARE(c[1].title, "checkout");  // checkout without a branch
    QVERIFY(!c[1].closed);
    // w2 was sent with neither time, so it counts as not closed and its date falls back to the
    // epoch.
    QCOMPARE(c[1].finished_at.toSecsSinceEpoch(), 0);
    QCOMPARE(c[2].title, "Fix\u2401bell");
    QCOMPARE(c[2].action, v1::CLEANUP_ACTION_ARCHIVE);  // an unnamed value archives
    QVERIFY(c[2].closed);
    // w4 carries both times, merged at 100 and closed at 200; the closing time wins.
    QCOMPARE(c[2].finished_at.toSecsSinceEpoch(), 200);
    QVERIFY(std::all_of(c.begin(), c.end(), [](const auto& x) { return x.ticked; }));

    // An unknown project; a failed load keeps the list.
    CleanupModel other(std::string("p1"), &rig.state);
    // Both models share one recorder, so call numbers run on: 0 was the first model's load, 1 is
    // this one, 2 the failing reload and 3 the load of the empty model.
    other.Load(&rig.fake);
    QCOMPARE(rig.fake.CallLines()[1], (std::vector<std::string>{"ListCleanupCandidates", "p1", "true"}));
    v1::ListCleanupCandidatesResponse answer;
    *answer.add_candidates() = Wire("w3", 3, 1, 5, 0);
    QVERIFY(rig.fake.Answer(1, answer));
    QCOMPARE(other.candidates()[0].project, "");
    QCOMPARE(other.candidates()[0].title, "main");
    other.Load(&rig.fake);
    QVERIFY(rig.fake.Fail(2, DaemonError{DaemonError::Kind::kFailed, "forge down"}.ToError()));
    QCOMPARE(other.error(), std::optional<std::string>("forge down"));
    // The w3 row from call 1 survives the failure, and loaded stays true beside the error.
    QCOMPARE(other.candidates().size(), 1u);
    QVERIFY(other.loaded());

    CleanupModel empty(std::nullopt, &rig.state);
    empty.Load(&rig.fake);
    QVERIFY(rig.fake.Answer(3, v1::ListCleanupCandidatesResponse()));
    QVERIFY(empty.loaded() && empty.candidates().empty() && !empty.error());
  }

  void RunsOneAtATimeAndKeepsFailures() {
    Rig rig;
    CleanupModel model(std::nullopt, &rig.state);
    // A refused run returns a future that is already finished, so result() does not wait. It also
    // records no call, which keeps the load at index 0 and the first action at index 1.
    QVERIFY(!model.Archive(&rig.fake).result().has_value());  // nothing ticked
    Loaded(rig, model);
    // An id that matches no candidate changes nothing, so all three rows stay ticked for the run.
    model.SetTicked(false, "nobody");
    QFuture<std::optional<CleanupModel::Failures>> run = model.Archive(&rig.fake);
    QVERIFY(model.archiving() && !model.CanArchive());
    // Only the load and the first action exist so far; the next action is sent once the previous
    // one is answered.
    QCOMPARE(rig.fake.calls().size(), 2u);
    QCOMPARE(rig.fake.CallLines()[1], (std::vector<std::string>{"Remove", "w1", "false"}));
    // For Remove the answer says whether the branch was kept. With false, w1 is simply done and
    // leaves the list.
    QVERIFY(rig.fake.Answer(1, false));
    QCOMPARE(rig.fake.calls().size(), 3u);
    QCOMPARE(rig.fake.CallLines()[2], (std::vector<std::string>{"Update", "w2", "<none>", "true", "<none>"}));
    QVERIFY(rig.fake.Fail(2, DaemonError{DaemonError::Kind::kFailed, "locked"}.ToError()));
    // The failure of w2 does not stop the run; w4 still gets its turn.
    QCOMPARE(rig.fake.CallLines()[3], (std::vector<std::string>{"Update", "w4", "<none>", "true", "<none>"}));
    QVERIFY(rig.fake.Answer(3));
    QVERIFY(run.isFinished());
    QCOMPARE(*run.result(), (CleanupModel::Failures{{"w2", "locked"}}));
    // w1 and w4 succeeded and are gone. w2 stays ticked, so the next run picks it up without
    // another SetTicked.
    QCOMPARE(model.candidates().size(), 1u);
    QCOMPARE(model.candidates()[0].failure, std::optional<std::string>("locked"));
    QVERIFY(model.candidates()[0].ticked && !model.archiving());

    // The retry succeeds and takes the old failure with it.
    QFuture<std::optional<CleanupModel::Failures>> again = model.Archive(&rig.fake);
    // The retry adds exactly one call, for w2: one load, three actions and this one make five.
    QCOMPARE(rig.fake.calls().size(), 5u);
    QVERIFY(rig.fake.Answer(4));
    QVERIFY(again.result()->empty());
    QVERIFY(model.candidates().empty());
  }

  void KeptBranchLeavesANote() {
    Rig rig;
    CleanupModel model(std::nullopt, &rig.state);
    Loaded(rig, model);
    // With w2 and w4 unticked the run consists of the removal of w1 alone, which is call 1.
    model.SetTicked(false, "w2");
    model.SetTicked(false, "w4");
    QFuture<std::optional<CleanupModel::Failures>> run = model.Archive(&rig.fake);
    QVERIFY(rig.fake.Answer(1, true));
    // A kept branch is not a failure: the run reports an empty map, not a missing one.
    QVERIFY(run.result()->empty());
    // w1 stays for its note, the other two because they were never run.
    QCOMPARE(model.candidates().size(), 3u);
    const auto& kept = model.candidates()[0];
    QVERIFY(!kept.ticked && !kept.failure);
    QCOMPARE(kept.note, std::optional<std::string>(CleanupModel::kBranchKept));
    QVERIFY(model.HasNotes());
    // Nothing is ticked any more: the run unticked w1 and the test unticked the rest.
    QVERIFY(!model.CanArchive());
  }

  void AgeText() {
    // The clock and the locale are both passed in, so the expected words depend neither on the day
    // nor on the machine's settings.
    const QDateTime now(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    QCOMPARE(CleanupModel::AgeText(now.addDays(-3), false, now, en), "merged 3 days ago");
    QCOMPARE(CleanupModel::AgeText(now.addSecs(-7200), true, now, en), "closed 2 hours ago");
  }
};

// The model needs no widgets, so a core application without a display is enough.
QTEST_GUILESS_MAIN(CleanupModelTest)
#include "cleanup_model_test.moc"
