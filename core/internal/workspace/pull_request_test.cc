// Workspaces from pull requests and the checkout of one, on real
// repositories: a bare origin that carries refs/pull/<n>/head as a forge
// does, a clone as the project, a real store and event bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "core/internal/eventlog/log.h"
#include "core/internal/gitx/test_repo.h"
#include "core/internal/store/test_store.h"
#include "core/internal/workspace/manager.h"
#include "core/internal/workspace/state.h"
#include "core/internal/workspace/test_world.h"
#include "core/internal/workspace/placement.h"
#include "core/internal/workspace/pull_request_branch.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::workspace {

using ::testing::HasSubstr;

// Plays both sides of a pull request: a contributor's clone commits and pushes to the bare origin,
// and the manager then works on the project's own clone. Tests build a record with Same or Fork
// and pass it either to the branch steps directly, through Check and Prepare, or to the manager's
// worktree creation and checkout. They then compare git's state, the store rows, the recorded git
// calls and the published events. A commit has to be pushed before the record naming it is used,
// since the code under test fetches from origin.
class PullRequestTest : public ManagerTestBase {
 protected:
  void SetUp() override {
    OpenWorld();
    // A fatal assertion inside OpenWorld returns only from OpenWorld, so without this test the
    // setup would carry on with a half-built world.
    if (HasFatalFailure()) return;
    bare_ = box_ / "origin/repo.git";
    // The row for the project's main checkout. Its id c1 is the one SetBusy and the checkout tests
    // refer to, and its name shop appears in their messages.
    store::Workspace checkout = store::testing::NewWorkspace("c1", "p1");
    checkout.Kind = "checkout";
    checkout.Name = "shop";
    checkout.Path = repo_;
    checkout.Branch = "main";
    checkout.CreatedBranch = false;
    ASSERT_TRUE(store_->Workspaces().CreateWorkspace(ctx_, checkout).ok());
    manager_.emplace(Config{.Store = &*store_,
                            .Bus = &*bus_,
                            .Env = [this] { return *box_.git().env; },
                            .RunDir = box_ / "run"});
    // Another contributor's clone, which pushes the pull requests.
    box_.Sh(box_.root(), "git clone -q " + bare_ + " contrib");
    contrib_ = box_ / "contrib";
  }

  std::string Git(const std::string& dir, const std::string& script) { return box_.Plain(dir, script); }

  // Commits n files onto the contributor's branch (made from main when
  // new) and returns the head.
  std::string Commit(const std::string& branch, const std::string& name, int n = 1) {
    // The first checkout fails when the branch is new, and the second then makes it from main. For
    // an existing branch the commits stack on its tip, so a test that wants rewritten history has
    // to reset the branch first.
    box_.Sh(contrib_, "git checkout -q " + branch + " 2>/dev/null || git checkout -q -b " + branch + " main");
    for (int i = 0; i < n; i++) {
      // Each round writes its own file: Commit("fix", "h", 2) adds h0.txt and h1.txt in two
      // commits. Reusing a name on the same branch would leave nothing to commit.
      box_.Sh(contrib_, "echo " + name + std::to_string(i) + " > " + name + std::to_string(i) +
                            ".txt && git add -A && git commit -qm " + name + std::to_string(i));
    }
    return Git(contrib_, "git rev-parse HEAD");
  }
  // Publishes the contributor's branch as a same-repository pull request.
  void PushBranch(const std::string& branch) { box_.Sh(contrib_, "git push -q -f origin " + branch); }
  // Publishes a commit only under refs/pull/<n>/head, as a fork's.
  void PushPull(int n, const std::string& commit) {
    // Pushing to the pull ref alone leaves no branch on origin with this commit, so the project
    // can get it only by fetching that ref.
    box_.Sh(contrib_, "git push -q -f origin " + commit + ":refs/pull/" + std::to_string(n) + "/head");
  }

  // The head may be left out, as a same-repository request takes its target from the fetched
  // branch.
  static PullRequest Same(int n, const std::string& branch, const std::string& head = "") {
    PullRequest pr;
    pr.Number = n;
    pr.HeadBranch = branch;
    pr.HeadCommit = head;
    return pr;
  }
  errs::Error Check(const PullRequest& pr) { return Branches().CheckPullRequest(ctx_, project_, pr); }
  errs::Result<PullRequestBranches::PullRequestBranch> Prepare(const PullRequest& pr) {
    return Branches().PreparePullRequestBranch(ctx_, project_, pr);
  }
  errs::Result<PullRequestBranches::FetchedPullRequest> Fetch(const PullRequest& pr) {
    return Branches().FetchPullRequest(ctx_, project_, pr);
  }
  // Builds a fresh object for each call, which is enough because it holds nothing but a reference
  // to the manager's state. The manager must therefore exist first.
  PullRequestBranches Branches() { return PullRequestBranches(manager_->state()); }
  // Marks the checkout row busy by hand, as an operation in progress would, so a refusal can be
  // tested without a second thread.
  void SetBusy(bool busy) {
    std::lock_guard lock(manager_->state().mu);
    if (busy) {
      manager_->state().busy.insert("c1");
    } else {
      manager_->state().busy.erase("c1");
    }
  }
  // The head branch is fix while the local name is contrib-fix, so a mix-up of the two shows in
  // the expected names.
  PullRequest Fork(int n, const std::string& head, const std::string& local = "contrib-fix") {
    return PullRequest{.Number = n, .HeadBranch = "fix", .HeadCommit = head, .Fork = true, .LocalBranch = local};
  }

  errs::Result<store::Workspace> Create(const PullRequest& pr, CreateReport* report = nullptr,
                                        const std::string& slug = "") {
    // Stands in when the test passes no report, so CreateWorktree gets a valid pointer either way.
    CreateReport ignored;
    return manager_->creation().CreateWorktree(ctx_, "p1", {.Slug = slug, .PullRequest = pr},
                                    report != nullptr ? report : &ignored);
  }
  bool Busy(const std::string& id) {
    std::lock_guard lock(manager_->state().mu);
    return manager_->state().busy.contains(id);
  }
  // Takes every waiting event off the subscription and counts the workspace changes among them.
  // Calling it also resets the count, so the next call sees only what came after.
  int Changed() {
    int n = 0;
    while (auto ev = sub_->TryNext()) n += ev->has_workspace_changed() ? 1 : 0;
    return n;
  }
  // git config --get exits with an error for a missing key; the echo turns that into the readable
  // value unset.
  std::string ConfigOf(const std::string& key) { return Git(repo_, "git config --get " + key + " || echo unset"); }

  std::string bare_, contrib_;
};

namespace {

// Each case breaks one field and keeps the ones checked before it valid, so the message shows
// which check refused. The last line confirms that the same fork record passes with a full
// 40-digit head.
TEST_F(PullRequestTest, CheckRefusesBadRecordsBeforeGit) {
  const std::string head(40, 'a');
  struct Case {
    PullRequest pr;
    std::string message;
  } cases[] = {
      {Same(0, "fix"), "workspace: invalid request: pull request number 0"},
      {Same(-3, "fix"), "workspace: invalid request: pull request number -3"},
      {Same(1, "bad..name"),
       "workspace: invalid request: pull request head branch \"bad..name\" is not a valid branch name"},
      {Fork(2, head, "refs/heads/x"),
       "workspace: invalid request: local branch \"refs/heads/x\" is not a valid branch name"},
      {Fork(2, "abc1234"), "workspace: invalid request: pull request head \"abc1234\" is not a full commit hash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Discards the calls recorded so far, so that the later look sees only those of this check.
    box_.Calls();
    errs::Error err = Check(c.pr);
    ASSERT_TRUE(err);
    EXPECT_TRUE(errs::Is(err, ErrInvalid));
    EXPECT_EQ(err.message(), c.message);
    // Only the number is tested ahead of the branch name checks, so only these cases promise that
    // git is not run at all.
    if (c.pr.Number <= 0) {
      EXPECT_TRUE(box_.Calls().empty());
    }
  }
  EXPECT_FALSE(Check(Fork(2, head)));
}

// The project gets a setup command that would leave ran.txt behind; the missing file and the
// report's text together show that a fork's worktree did not run it.
TEST_F(PullRequestTest, ForkCreatesTiedBranchAndSkipsSetup) {
  project_.Settings = R"({"setup":"echo ran > ran.txt"})";
  ASSERT_TRUE(store_->Projects().UpdateProject(ctx_, project_).ok());
  std::string head = Commit("fix", "f");
  PushPull(12, head);

  CreateReport report;
  auto row = Create(Fork(12, head), &report);
  ASSERT_TRUE(row.ok()) << row.error();
  // The workspace name comes from the number and the head branch, while the git branch uses the
  // local name.
  EXPECT_EQ(row->Name, "pr-12-fix");
  EXPECT_EQ(row->Branch, "contrib-fix");
  EXPECT_EQ(row->PRNumber, 12);
  EXPECT_EQ(row->Status, "ready");
  EXPECT_EQ(report.Output, "Setup skipped: pull request from a fork\n");
  EXPECT_EQ(report.Base, "contrib-fix");
  EXPECT_EQ(report.BaseCommit, head);
  EXPECT_EQ(report.FetchError, "");
  EXPECT_FALSE(std::filesystem::exists(row->Path + "/ran.txt"));
  EXPECT_EQ(Git(repo_, "git rev-parse contrib-fix"), head);
  // Git prints variable names in lower case, so pushRemote comes back as pushremote. The order is
  // the one in which TieForkBranch writes the entries.
  EXPECT_EQ(Git(repo_, "git config --local --get-regexp '^branch\\.contrib-fix\\.'"),
            "branch.contrib-fix.remote origin\nbranch.contrib-fix.pushremote origin\n"
            "branch.contrib-fix.merge refs/pull/12/head");
  // Creation records the head it used. CheckBranchMovable relies on this later, when a force-push
  // makes the old tip no ancestor of the new one.
  auto heads = store_->Forge().PRHeads(ctx_, "p1", 12);
  ASSERT_TRUE(heads.ok());
  EXPECT_THAT(*heads, ::testing::ElementsAre(head));
  EXPECT_FALSE(Busy(row->ID));
}

// With no local branch but a fetched remote-tracking ref, preparation returns kTrackBranch. That
// is why the base is the origin ref rather than the local name, and why the new branch has an
// upstream.
TEST_F(PullRequestTest, SameRepositoryTracksOrigin) {
  std::string head = Commit("feature/Login-Page", "l");
  PushBranch("feature/Login-Page");
  CreateReport report;
  auto row = Create(Same(42, "feature/Login-Page", head), &report);
  ASSERT_TRUE(row.ok()) << row.error();
  // Only the last part of feature/Login-Page goes into the name, in lower case, while the branch
  // keeps its exact spelling.
  EXPECT_EQ(row->Name, "pr-42-login-page");
  EXPECT_EQ(row->Branch, "feature/Login-Page");
  EXPECT_EQ(report.Base, "origin/feature/Login-Page");
  EXPECT_EQ(Git(row->Path, "git rev-parse --abbrev-ref @{upstream}"), "origin/feature/Login-Page");
  EXPECT_EQ(Git(row->Path, "git rev-parse HEAD"), head);
}

TEST_F(PullRequestTest, ForkBranchOwnedBySomethingElseIsRefusedBeforeFetch) {
  std::string head = Commit("fix", "f");
  PushPull(12, head);
  box_.Sh(repo_, "git branch contrib-fix main");
  // The order matters because the configuration stays between rounds: first the branch has no
  // merge entry, then it carries that of request 13. Neither belongs to request 12.
  for (const std::string merge : {"", "refs/pull/13/head"}) {
    SCOPED_TRACE(merge);
    if (!merge.empty()) box_.Sh(repo_, "git config branch.contrib-fix.merge " + merge);
    box_.Calls();
    auto row = Create(Fork(12, head));
    ASSERT_FALSE(row.ok());
    EXPECT_TRUE(errs::Is(row.error(), ErrBranchTaken));
    EXPECT_EQ(row.error().message(),
              "workspace: branch belongs to something else: branch \"contrib-fix\" is not a checkout of pull "
              "request #12");
    // The third recorded argument is taken as the git subcommand. Ownership is settled before
    // FetchPullHead, so no fetch may appear.
    for (const gitx::Call& c : box_.Calls()) EXPECT_NE(c.args[2], "fetch");
  }
}

// Walks one branch through the outcomes of CheckBranchMovable: a recorded head, a fast-forward,
// and a refusal. Each step starts from the tip the one before left, so they cannot be reordered.
TEST_F(PullRequestTest, BranchMovesOnlyForwardOrFromARecordedHead) {
  std::string old_head = Commit("fix", "f");
  PushPull(12, old_head);
  // Going through Create rather than Prepare matters: it stores old_head as a recorded head, which
  // the force-push step below needs.
  auto first = Create(Fork(12, old_head), nullptr, "first");
  ASSERT_TRUE(first.ok()) << first.error();
  // Remove the worktree so the branch can be moved again.
  box_.Sh(repo_, "git worktree remove --force " + first->Path);

  // Force-pushed: the new head does not contain the old one, which was recorded.
  box_.Sh(contrib_, "git reset -q --hard main");
  std::string rewritten = Commit("fix", "g");
  PushPull(12, rewritten);
  auto prepared = Prepare(Fork(12, rewritten));
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  // The branch outlives its removed worktree, so this is a move and not a creation.
  EXPECT_FALSE(prepared->created);
  EXPECT_EQ(Git(repo_, "git rev-parse contrib-fix"), rewritten);

  // Two commits ahead: a fast-forward.
  std::string ahead = Commit("fix", "h", 2);
  PushPull(12, ahead);
  ASSERT_TRUE(Prepare(Fork(12, ahead)).ok());
  EXPECT_EQ(Git(repo_, "git rev-parse contrib-fix"), ahead);

  // A commit of our own: refused, nothing moved.
  box_.Sh(repo_, "git checkout -q contrib-fix && echo mine > mine.txt && git add -A && git commit -qm mine && "
                 "git checkout -q main");
  // This commit sits on top of ahead, while next is another child of ahead. Neither contains the
  // other, and mine was never a head of the request, so both ways to allow the move fail.
  std::string mine = Git(repo_, "git rev-parse contrib-fix");
  std::string next = Commit("fix", "i");
  PushPull(12, next);
  auto refused = Prepare(Fork(12, next));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "workspace: branch has commits the pull request does not: branch \"contrib-fix\"");
  EXPECT_EQ(Git(repo_, "git rev-parse contrib-fix"), mine);
}

TEST_F(PullRequestTest, HeadsThatDidNotArriveAreRefused) {
  std::string head = Commit("fix", "f");
  PushPull(12, head);
  // Forty hex digits pass the format check but name no commit, so the refusal comes from HasCommit
  // after the fetch has succeeded.
  const std::string missing(40, 'b');
  auto fork = Create(Fork(12, missing));
  ASSERT_FALSE(fork.ok());
  EXPECT_EQ(fork.error().message(), "pull request 12 head " + missing +
                                        " is not on origin; refresh the pull request and try again");
  // The missing head is noticed before any branch is created, so nothing is left to clean up.
  EXPECT_EQ(Git(repo_, "git branch --list contrib-fix"), "");

}

TEST_F(PullRequestTest, RefusedReservationDeletesOnlyTheBranchItMade) {
  std::string head = Commit("fix", "f");
  PushPull(12, head);
  // The slug taken leads to this directory, so the worktree's place is already occupied.
  std::filesystem::create_directories(box_ / "trees/shop/taken");
  // The path check runs before the fetch; a row with the slug is found only by
  // the reservation when it is inserted after the pre-check, so use the path.
  auto row = Create(Fork(12, head), nullptr, "taken");
  ASSERT_FALSE(row.ok());
  EXPECT_TRUE(errs::Is(row.error(), ErrExists));
  EXPECT_EQ(Git(repo_, "git branch --list contrib-fix"), "");
}

TEST_F(PullRequestTest, CheckoutCreatesSwitchesAndPublishes) {
  std::string head = Commit("feature", "f");
  PushBranch("feature");
  // Clears events left from the setup, so that the count further down belongs to the checkout
  // alone.
  Changed();
  auto done = manager_->checkout().CheckOutPullRequest(ctx_, "p1", Same(7, "feature", head));
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->FromBranch, "main");
  EXPECT_EQ(done->Workspace.Branch, "feature");
  EXPECT_FALSE(done->Workspace.CreatedBranch);
  EXPECT_EQ(Git(repo_, "git symbolic-ref --short HEAD"), "feature");
  // Both entries come from the same-repository half of TieCheckoutBranch.
  EXPECT_EQ(ConfigOf("branch.feature.remote"), "origin");
  EXPECT_EQ(ConfigOf("branch.feature.merge"), "refs/heads/feature");
  EXPECT_EQ(Changed(), 1);
  EXPECT_FALSE(Busy("c1"));

  // Already on it, two commits behind: fast-forwarded, nothing published.
  std::string ahead = Commit("feature", "g", 2);
  PushBranch("feature");
  auto again = manager_->checkout().CheckOutPullRequest(ctx_, "p1", Same(7, "feature", ahead));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->FromBranch, "feature");
  EXPECT_EQ(Git(repo_, "git rev-parse HEAD"), ahead);
  // The row already says feature, so moving the branch forward changes nothing that subscribers
  // would be told.
  EXPECT_EQ(Changed(), 0);
  auto heads = store_->Forge().PRHeads(ctx_, "p1", 7);
  ASSERT_TRUE(heads.ok());
  // One head for each checkout. The second push added two commits, but only its tip was recorded.
  EXPECT_EQ(heads->size(), 2u);
}

// The refusals share one repository, so each part undoes its obstacle before the next begins;
// otherwise an earlier check would answer for a later one.
TEST_F(PullRequestTest, CheckoutRefusals) {
  std::string head = Commit("feature", "f");
  PushBranch("feature");
  const PullRequest pr = Same(7, "feature", head);

  // Dirty: refused before any fetch.
  box_.Sh(repo_, "echo x > untracked.txt");
  box_.Calls();
  auto dirty = manager_->checkout().CheckOutPullRequest(ctx_, "p1", pr);
  ASSERT_FALSE(dirty.ok());
  EXPECT_EQ(dirty.error().message(), "workspace: worktree has uncommitted changes");
  for (const gitx::Call& c : box_.Calls()) EXPECT_NE(c.args[2], "fetch");
  // A refusal has to release the busy mark as well, or the checkout would stay blocked for later
  // operations.
  EXPECT_FALSE(Busy("c1"));
  box_.Sh(repo_, "rm untracked.txt");

  // Busy.
  SetBusy(true);
  auto busy = manager_->checkout().CheckOutPullRequest(ctx_, "p1", pr);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().message(), "workspace: not ready: workspace shop is busy");
  SetBusy(false);

  // Checked out in a worktree of the project.
  box_.Sh(repo_, "git fetch -q origin feature && git worktree add -q ../elsewhere-tree -b feature origin/feature");
  auto taken = manager_->checkout().CheckOutPullRequest(ctx_, "p1", pr);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().message(),
            "workspace: already exists: branch feature is checked out in " + box_ / "elsewhere-tree");
  // Removing the worktree keeps the branch feature, which the next step switches to.
  box_.Sh(repo_, "git worktree remove --force ../elsewhere-tree");

  // On the branch with a commit of its own: diverged.
  box_.Sh(repo_, "git switch -q feature && echo mine > mine.txt && git add -A && git commit -qm mine");
  // The local commit is neither contained in the fetched head nor recorded for request 7, so the
  // branch may not move.
  auto diverged = manager_->checkout().CheckOutPullRequest(ctx_, "p1", pr);
  ASSERT_FALSE(diverged.ok());
  EXPECT_TRUE(errs::Is(diverged.error(), ErrBranchDiverged));
  EXPECT_FALSE(Busy("c1"));

  // No origin.
  box_.Sh(repo_, "git remote remove origin");
  // The branch is still diverged here, yet the missing remote is what gets reported, so that check
  // comes first.
  auto no_origin = manager_->checkout().CheckOutPullRequest(ctx_, "p1", pr);
  ASSERT_FALSE(no_origin.ok());
  EXPECT_EQ(no_origin.error().message(),
            "workspace: invalid request: shop has no origin remote to fetch the pull request from");
}

TEST_F(PullRequestTest, CheckoutFailedSwitchDeletesTheNewBranch) {
  std::string head = Commit("feature", "f");
  PushBranch("feature");
  // Another git holds the index: the switch cannot write it.
  box_.Sh(repo_, "touch .git/index.lock");
  auto done = manager_->checkout().CheckOutPullRequest(ctx_, "p1", Same(7, "feature", head));
  ASSERT_FALSE(done.ok());
  EXPECT_THAT(done.error().message(), HasSubstr("switch to feature: "));
  EXPECT_EQ(Git(repo_, "git branch --list feature"), "");
  EXPECT_EQ(Git(repo_, "git symbolic-ref --short HEAD"), "main");
}

}  // namespace
}  // namespace corvane::workspace
