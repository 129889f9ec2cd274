// Removal with teardown and reconciliation with git, on real repositories
// with a bare origin, a real store and a real event bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "core/internal/eventlog/log.h"
#include "core/internal/gitx/test_repo.h"
#include "core/internal/store/errors.h"
#include "core/internal/store/test_store.h"
#include "core/internal/testsupport/wait.h"
#include "core/internal/workspace/manager.h"
#include "core/internal/workspace/state.h"
#include "core/internal/workspace/test_world.h"
#include "core/internal/workspace/placement.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::workspace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sets up a manager on a real store, bus and git repository, with small helpers to look at the
// outcome from outside: the stored row, the branch in git, the busy set and the published events.
// Tests create workspaces through the manager, disturb them on disk, then run a removal or a
// reconciliation.
class LifecycleTest : public ManagerTestBase {
 protected:
  void SetUp() override {
    OpenWorld();
    // A fatal assertion leaves only the function it stands in, so SetUp has to stop by itself
    // before it dereferences a store or bus that was never opened.
    if (HasFatalFailure()) return;
    manager_.emplace(Config{.Store = &*store_,
                            .Bus = &*bus_,
                            .Env = [this] { return Env(); },
                            .RunDir = box_ / "run",
                            .Sessions = &stopper_,
                            .TeardownTimeout = std::chrono::seconds(2)});
  }

  // The copy adds one variable to the environment the test's own git uses. The teardown test looks
  // for it to prove that scripts get this environment.
  std::vector<std::string> Env() const {
    std::vector<std::string> env = *box_.git().env;
    env.push_back("TEARDOWN_MARK=from-the-daemon");
    return env;
  }

  // Changes the fixture's project and saves it, so what the manager later reads from the store
  // includes the new scripts.
  void SetSettings(const std::string& settings) {
    project_.Settings = settings;
    ASSERT_TRUE(store_->Projects().UpdateProject(ctx_, project_).ok());
  }

  // A failed creation is recorded and gives an empty row, so the test goes on with an empty ID;
  // the first failure reported is the one to look at.
  store::Workspace Create(const std::string& slug) {
    CreateReport report;
    auto row = manager_->creation().CreateWorktree(ctx_, "p1", {.Slug = slug}, &report);
    EXPECT_TRUE(row.ok()) << row.error();
    return row.ok() ? *row : store::Workspace{};
  }
  // Any store error counts as no row, not only a missing one. Many tests dereference the result
  // directly, which is valid only while the row exists.
  std::optional<store::Workspace> Row(const std::string& id) {
    auto row = store_->Workspaces().Workspace(ctx_, id);
    if (!row.ok()) return std::nullopt;
    return *row;
  }
  bool BranchExists(const std::string& branch) {
    // The shell turns git's exit status into a word to compare; any failure of show-ref reads as
    // "no".
    return box_.Plain(repo_, "git show-ref --verify --quiet refs/heads/" + branch + " && echo yes || echo no") ==
           "yes";
  }
  // The busy set is guarded by the state's mutex, so even a test must hold it to look.
  bool Busy(const std::string& id) {
    std::lock_guard lock(manager_->state().mu);
    return manager_->state().busy.contains(id);
  }
  // Stands in for a long operation in progress without having to run one at the right moment.
  void MarkBusy(const std::string& id, bool busy) {
    std::lock_guard lock(manager_->state().mu);
    if (busy) {
      manager_->state().busy.insert(id);
    } else {
      manager_->state().busy.erase(id);
    }
  }
  // Each published event as "changed <name> <status>" or "removed <id>".
  std::vector<std::string> Published() {
    // Takes events until none is waiting and drops other kinds. As taken events are gone, a bare
    // call before the step under test discards those from the creation.
    std::vector<std::string> out;
    while (auto ev = sub_->TryNext()) {
      if (ev->has_workspace_changed()) {
        out.push_back("changed " + ev->workspace_changed().name() + " " +
                      v1::WorkspaceStatus_Name(ev->workspace_changed().status()));
      } else if (ev->has_workspace_removed()) {
        out.push_back("removed " + ev->workspace_removed());
      }
    }
    return out;
  }

  // Records the workspaces whose sessions were stopped, in order; setting fail makes stopping
  // report that error.
  StopRecorder stopper_;
};

namespace {

// The removal is forced, so the refusal comes from the kind and not from the state of the tree. It
// must come before anything else happens: no session stopped, no file gone, status unchanged.
TEST_F(LifecycleTest, TheCheckoutIsNeverRemoved) {
  store::Workspace checkout = store::testing::NewWorkspace("co", "p1");
  checkout.Kind = "checkout";
  checkout.Path = repo_;
  checkout.Branch = "main";
  ASSERT_TRUE(store_->Workspaces().CreateWorkspace(ctx_, checkout).ok());
  auto kept = manager_->removal().Remove(ctx_, "co", true);
  ASSERT_FALSE(kept.ok());
  EXPECT_TRUE(errs::Is(kept.error(), ErrCheckout)) << kept.error();
  EXPECT_EQ(Row("co")->Status, "ready");
  EXPECT_TRUE(std::filesystem::exists(repo_ + "/a.txt"));
  EXPECT_TRUE(stopper_.stopped.empty());
}

// The refusal without force comes before any side effect: no event, no stopped session, no change
// of status. The forced try then takes the file along with the worktree.
TEST_F(LifecycleTest, AnUntrackedFileKeepsTheWorktreeUnlessForced) {
  store::Workspace w = Create("fox");
  testsupport::WriteFile(w.Path + "/notes.txt", "mine\n");
  Published();

  auto kept = manager_->removal().Remove(ctx_, w.ID, false);
  ASSERT_FALSE(kept.ok());
  EXPECT_TRUE(errs::Is(kept.error(), ErrDirty)) << kept.error();
  EXPECT_EQ(kept.error().message(), "workspace: worktree has uncommitted changes");
  EXPECT_TRUE(std::filesystem::exists(w.Path + "/notes.txt"));
  EXPECT_TRUE(BranchExists("orvik/fox"));
  EXPECT_EQ(Row(w.ID)->Status, "ready");
  EXPECT_TRUE(Published().empty());
  EXPECT_TRUE(stopper_.stopped.empty());

  kept = manager_->removal().Remove(ctx_, w.ID, true);
  ASSERT_TRUE(kept.ok()) << kept.error();
  // The result tells whether the branch was kept; here it had no commit of its own and goes too.
  EXPECT_FALSE(*kept);
  EXPECT_FALSE(std::filesystem::exists(w.Path));
  EXPECT_FALSE(BranchExists("orvik/fox"));
  EXPECT_FALSE(Row(w.ID));
  EXPECT_THAT(stopper_.stopped, ElementsAre(w.ID));
  EXPECT_THAT(Published(), ElementsAre("changed fox WORKSPACE_STATUS_REMOVING", "removed " + w.ID));
  EXPECT_FALSE(Busy(w.ID));
  // Only the main checkout may still be listed; a second entry would mean git kept a record of the
  // removed worktree.
  EXPECT_EQ(box_.Plain(repo_, "git worktree list --porcelain | grep -c '^worktree'"), "1");
}

// The commit makes the tree clean but leaves work that exists on this branch alone. The worktree
// may go without force, and the branch must stay.
TEST_F(LifecycleTest, AnUnmergedCreatedBranchIsKept) {
  store::Workspace w = Create("owl");
  box_.Sh(w.Path, "echo two > b.txt && git add b.txt && git commit -qm two");
  auto kept = manager_->removal().Remove(ctx_, w.ID, false);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_TRUE(*kept);
  EXPECT_TRUE(BranchExists("orvik/owl"));
  EXPECT_FALSE(std::filesystem::exists(w.Path));
  EXPECT_FALSE(Row(w.ID));
}

// Nothing was committed since the creation, so the branch holds nothing that its base lacks.
TEST_F(LifecycleTest, AMergedCreatedBranchIsDeleted) {
  store::Workspace w = Create("elk");
  auto kept = manager_->removal().Remove(ctx_, w.ID, false);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_FALSE(*kept);
  EXPECT_FALSE(BranchExists("orvik/elk"));
}

TEST_F(LifecycleTest, TheTeardownRunsOnceInTheWorkspaceWithItsEnvironment) {
  std::string log = box_ / "teardown.log";
  // The backslashes in the raw string are JSON escapes, so the shell sees plain quotes. Appending
  // with >> makes a second run visible as a second line, which the exact comparison below would
  // catch.
  SetSettings(R"({"teardown":"echo \"$PWD $TEARDOWN_MARK\" >> )" + log + R"("})");
  store::Workspace w = Create("cat");
  auto kept = manager_->removal().Remove(ctx_, w.ID, false);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(testsupport::ReadFile(log), w.Path + " from-the-daemon\n");
  EXPECT_FALSE(Row(w.ID));
}

TEST_F(LifecycleTest, AHangingTeardownIsKilledWithItsGroupAndTheRemovalFinishes) {
  std::string pid_file = box_ / "sleeper.pid";
  // The background sleep is a child of the shell, and wait keeps the shell alive past the two
  // second limit. Killing the shell alone would leave the sleep running.
  SetSettings(R"({"teardown":"sleep 600 & echo $! > )" + pid_file + R"(; wait"})");
  store::Workspace w = Create("yak");
  auto kept = manager_->removal().Remove(ctx_, w.ID, false);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_FALSE(Row(w.ID));
  EXPECT_FALSE(std::filesystem::exists(w.Path));
  pid_t sleeper = std::stoi(testsupport::ReadFile(pid_file));
  // The child may die a moment after the removal returns, hence the waiting. A killed process not
  // yet reaped still answers signal 0, so state Z in its stat entry counts as gone.
  EXPECT_TRUE(testsupport::WaitUntil("the teardown's child is gone", [&] {
    return kill(sleeper, 0) != 0 || testsupport::ReadFile("/proc/" + std::to_string(sleeper) + "/stat").find(" Z ") !=
                                        std::string::npos;
  }));
}

// The tree is clean at the start, so the removal gets as far as the teardown. The script leaves a
// file, and the tree must be found dirty afterwards, or that file would be lost with the worktree.
TEST_F(LifecycleTest, ATeardownThatDirtiesTheTreeStopsTheRemovalAndPutsTheStatusBack) {
  SetSettings(R"({"teardown":"echo left > leftover.txt"})");
  store::Workspace w = Create("ant");
  Published();
  auto kept = manager_->removal().Remove(ctx_, w.ID, false);
  ASSERT_FALSE(kept.ok());
  EXPECT_TRUE(errs::Is(kept.error(), ErrDirty)) << kept.error();
  EXPECT_THAT(stopper_.stopped, ElementsAre(w.ID));  // stopped before the teardown
  EXPECT_EQ(Row(w.ID)->Status, "ready");
  EXPECT_TRUE(std::filesystem::exists(w.Path + "/leftover.txt"));
  EXPECT_TRUE(BranchExists("orvik/ant"));
  EXPECT_THAT(Published(), ElementsAre("changed ant WORKSPACE_STATUS_REMOVING", "changed ant WORKSPACE_STATUS_READY"));
  EXPECT_FALSE(Busy(w.ID));
}

TEST_F(LifecycleTest, RefusalsChangeNothing) {
  store::Workspace w = Create("bee");
  // A session start under way.
  auto release = manager_->BeginSession(ctx_, w.ID, false);
  ASSERT_TRUE(release.ok()) << release.error();
  // Force overrides uncommitted changes, not a session that is just starting.
  auto kept = manager_->removal().Remove(ctx_, w.ID, true);
  ASSERT_FALSE(kept.ok());
  EXPECT_TRUE(errs::Is(kept.error(), ErrInvalid));
  EXPECT_EQ(kept.error().message(), "workspace: invalid request: workspace bee is busy");
  (*release)();

  // Stopping the sessions fails: the status goes back, nothing on disk
  // changes.
  stopper_.fail = errs::New("supervisor down");
  kept = manager_->removal().Remove(ctx_, w.ID, true);
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().message(), "stop sessions of bee: supervisor down");
  EXPECT_EQ(Row(w.ID)->Status, "ready");
  EXPECT_TRUE(std::filesystem::exists(w.Path));
  // The failed removal must give up its busy mark as well, or the workspace could not be used or
  // removed afterwards.
  EXPECT_FALSE(Busy(w.ID));

  auto missing = manager_->removal().Remove(ctx_, "nope", false);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(errs::Is(missing.error(), store::ErrNotFound));
}

TEST_F(LifecycleTest, AWorktreeDeletedByHandIsOrphanedOnceThenReadyAgain) {
  store::Workspace w = Create("emu");
  std::string saved = box_ / "saved";
  // Moving the folder away, instead of deleting it, lets the test bring the same worktree back
  // later.
  std::filesystem::rename(w.Path, saved);
  Published();

  auto report = manager_->reconciler().Reconcile(ctx_);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_THAT(report->Orphaned, ElementsAre(w.ID));
  EXPECT_EQ(Row(w.ID)->Status, "orphaned");
  EXPECT_THAT(Published(), ElementsAre("changed emu WORKSPACE_STATUS_ORPHANED"));

  // A second run finds nothing new: the workspace is reported and announced on the change only,
  // not for as long as it stays orphaned.
  report = manager_->reconciler().Reconcile(ctx_);
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->Orphaned.empty());
  EXPECT_TRUE(Published().empty());

  std::filesystem::rename(saved, w.Path);
  report = manager_->reconciler().Reconcile(ctx_);
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->Orphaned.empty());
  EXPECT_EQ(Row(w.ID)->Status, "ready");
}

// The folder is already gone, so there is no tree to check or remove; what is left is git's
// record, the branch and the row. The commit lives on in the branch, which is therefore kept.
TEST_F(LifecycleTest, AnOrphanedWorkspaceIsRemovedByPruning) {
  store::Workspace w = Create("gnu");
  box_.Sh(w.Path, "echo two > b.txt && git add b.txt && git commit -qm two");
  std::filesystem::remove_all(w.Path);
  ASSERT_TRUE(manager_->reconciler().Reconcile(ctx_).ok());
  ASSERT_EQ(Row(w.ID)->Status, "orphaned");

  auto kept = manager_->removal().Remove(ctx_, w.ID, false);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_TRUE(*kept);  // its commit is not merged
  EXPECT_FALSE(Row(w.ID));
  EXPECT_EQ(box_.Plain(repo_, "git worktree list --porcelain | grep -c '^worktree'"), "1");
}

// Puts four different situations before a single reconciliation: a set-up cut short, a removal cut
// short after its folder went, a branch left by hand, and a workspace still busy.
TEST_F(LifecycleTest, InterruptedWorkAndBranchesSwitchedByHand) {
  store::Workspace setting_up = Create("one");
  store::Workspace removing = Create("two");
  store::Workspace switched = Create("three");
  store::Workspace busy = Create("four");
  // The rows are written straight to the store, as if the daemon had stopped in the middle of the
  // work.
  for (auto [row, status] : {std::pair{&setting_up, "setting_up"}, std::pair{&removing, "removing"}}) {
    row->Status = status;
    ASSERT_TRUE(store_->Workspaces().UpdateWorkspace(ctx_, *row).ok());
  }
  std::filesystem::remove_all(removing.Path);
  box_.Sh(switched.Path, "git checkout -q --detach");
  // The mark is set before the folder is deleted and must shield the row: the missing folder looks
  // like an orphan, yet the status stays ready.
  MarkBusy(busy.ID, true);
  std::filesystem::remove_all(busy.Path);

  auto report = manager_->reconciler().Reconcile(ctx_);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_THAT(report->Orphaned, ElementsAre(removing.ID));
  EXPECT_TRUE(report->Unknown.empty());  // the busy one's path is still known
  EXPECT_EQ(Row(setting_up.ID)->Status, "failed");
  EXPECT_EQ(Row(removing.ID)->Status, "orphaned");
  EXPECT_EQ(Row(switched.ID)->Status, "ready");
  // With a detached HEAD there is no branch to record, and the claim to have created one is
  // dropped with it.
  EXPECT_EQ(Row(switched.ID)->Branch, "");
  EXPECT_FALSE(Row(switched.ID)->CreatedBranch);
  EXPECT_EQ(Row(busy.ID)->Status, "ready");
  MarkBusy(busy.ID, false);

  // The switched workspace no longer owns its old branch.
  auto kept = manager_->removal().Remove(ctx_, switched.ID, false);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_TRUE(BranchExists("orvik/three"));
}

// Both worktrees are made by git without the manager. Only the one under the folder "trees" is
// reported; one elsewhere is the user's own affair.
TEST_F(LifecycleTest, UnknownWorktreesOnlyUnderTheRoot) {
  std::filesystem::create_directories(box_ / "trees");
  box_.Sh(repo_, "git worktree add -q -b by-hand " + (box_ / "trees/by-hand") + " && git worktree add -q -b outside " +
                     (box_ / "elsewhere-tree"));
  auto report = manager_->reconciler().Reconcile(ctx_);
  ASSERT_TRUE(report.ok()) << report.error();
  ASSERT_EQ(report->Unknown.size(), 1u);
  EXPECT_EQ(report->Unknown[0].ProjectID, "p1");
  EXPECT_EQ(report->Unknown[0].Path, box_ / "trees/by-hand");
  EXPECT_EQ(report->Unknown[0].Branch, "by-hand");
}

// One project points at a folder that does not exist and another is a plain folder. Neither may
// fail the run or keep the lost worktree of the healthy project from being found.
TEST_F(LifecycleTest, ABrokenProjectIsSkipped) {
  store::Project gone = store::testing::NewProject("p2", "gone", box_ / "no-such-repo");
  gone.WorktreeRoot = box_ / "trees2";
  ASSERT_TRUE(store_->Projects().CreateProject(ctx_, gone).ok());
  store::Project plain = store::testing::NewProject("p3", "plain", box_ / "plain");
  plain.BaseBranch = "";
  ASSERT_TRUE(store_->Projects().CreateProject(ctx_, plain).ok());
  store::Workspace w = Create("ram");
  std::filesystem::remove_all(w.Path);
  box_.Calls();

  auto report = manager_->reconciler().Reconcile(ctx_);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_THAT(report->Orphaned, ElementsAre(w.ID));
  // No recorded git call may name the plain folder as its second argument: a project without a
  // base branch is passed over before git is asked.
  for (const gitx::Call& c : box_.Calls()) EXPECT_NE(c.args[1], box_ / "plain");
}

}  // namespace
}  // namespace corvane::workspace
