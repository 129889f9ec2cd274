// The diff poller on real repositories with a bare origin, a real store,
// bus and activity tracker, and its watcher on real inotify.
#include "core/internal/daemon/diff_poller.h"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "core/internal/daemon/test_server.h"
#include "core/internal/gitx/test_repo.h"
#include "core/internal/loop/task_loop.h"
#include "core/internal/store/test_store.h"
#include "core/internal/testsupport/wait.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;

class DiffPollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_ = box_.Clone("repo");
    tree_ = box_ / "trees/w1";
    box_.Sh(repo_, "git worktree add -q -b feature " + tree_ + " origin/main");
    store::Project p = store::testing::NewProject("p1", "shop", repo_);
    p.WorktreeRoot = box_ / "trees";
    ASSERT_TRUE(t_.store().Projects().CreateProject(ctx_, p).ok());
    store::Workspace w = store::testing::NewWorkspace("w1", "p1");
    w.Path = tree_;
    ASSERT_TRUE(t_.store().Workspaces().CreateWorkspace(ctx_, w).ok());
    auto sub = t_.bus().Subscribe(ctx_, "", 0, nullptr);
    ASSERT_TRUE(sub.ok());
    sub_ = *sub;
    ASSERT_TRUE(sub_->Next()->has_snapshot());
    poller_.SetOnHead([this](const std::string& id) { heads_.push_back(id); });
    poller_.SetOnBranch([this](const std::string& id) { branches_.push_back(id); });
  }

  v1::Workspace Shown() {
    v1::Workspace w;
    w.set_id("w1");
    acts_.Decorate(&w);
    return w;
  }
  // How many times w1 was published since the last call.
  int Published() {
    int n = 0;
    while (events::EventRef ev = sub_->TryNext()) {
      if (ev->has_workspace_changed() && ev->workspace_changed().id() == "w1") n++;
    }
    return n;
  }

  gitx::Sandbox box_;
  std::string repo_, tree_;
  TestServer t_;
  ctx::Context ctx_ = ctx::Background();
  std::shared_ptr<events::Subscription> sub_;
  Activities acts_{ActivitiesConfig{.Store = &t_.store(), .Bus = &t_.bus()}};
  DiffPoller poller_{DiffPollerConfig{
      .Store = &t_.store(),
      .Git = [this] { return gitx::Git{box_.PlainEnv()}; },
      .Acts = &acts_,
      .Debounce = 200ms,
  }};
  std::vector<std::string> heads_, branches_;
};

TEST_F(DiffPollerTest, MeasuresTheBranchAgainstItsBase) {
  box_.Sh(tree_, "echo two > b.txt && git add b.txt && git commit -qm two && echo more >> a.txt && echo n > new.txt");
  poller_.Measure(ctx_, "w1");
  v1::Workspace w = Shown();
  ASSERT_TRUE(w.has_diff());
  EXPECT_EQ(w.diff().base(), "origin/main");
  EXPECT_EQ(w.diff().files(), 3u);  // committed b.txt, changed a.txt, untracked new.txt
  EXPECT_EQ(w.diff().added(), 3u);
  ASSERT_TRUE(w.has_git());
  // Made from origin/main, never pushed: no upstream of its own.
  EXPECT_EQ(w.git().upstream(), "");
  EXPECT_TRUE(w.git().unpublished());
  EXPECT_EQ(w.git().base(), "origin/main");
  EXPECT_EQ(w.git().ahead_base(), 1u);
  EXPECT_EQ(w.git().behind_base(), 0u);
  EXPECT_FALSE(w.git().has_operation());
  EXPECT_EQ(Published(), 1);
  EXPECT_TRUE(heads_.empty());  // the first measurement moves nothing

  // Measuring again without a change publishes nothing.
  poller_.Measure(ctx_, "w1");
  EXPECT_EQ(Published(), 0);
  EXPECT_FALSE(poller_.BaseCommit("w1").empty());

  // Pushed with an upstream, then one more commit: the head moved.
  box_.Sh(tree_, "git push -q -u origin feature && git commit -qam three");
  poller_.Measure(ctx_, "w1");
  w = Shown();
  EXPECT_EQ(w.git().upstream(), "origin/feature");
  EXPECT_FALSE(w.git().unpublished());
  EXPECT_EQ(w.git().ahead_upstream(), 1u);
  EXPECT_EQ(w.git().behind_upstream(), 0u);
  EXPECT_EQ(heads_, std::vector<std::string>{"w1"});
}

TEST_F(DiffPollerTest, ARebaseStoppedOnAConflict) {
  box_.Sh(repo_, "echo theirs > a.txt && git commit -qam theirs && git push -q origin main");
  box_.Sh(tree_, "echo ours > a.txt && git commit -qam ours && git fetch -q origin");
  EXPECT_NE(box_.TrySh(tree_, "git rebase origin/main").exit_code, 0);
  poller_.Measure(ctx_, "w1");
  v1::Workspace w = Shown();
  ASSERT_TRUE(w.git().has_operation());
  EXPECT_EQ(w.git().operation().kind(), v1::GIT_OPERATION_KIND_REBASE);
  EXPECT_EQ(w.git().operation().branch(), "feature");
  EXPECT_EQ(w.git().operation().step(), 1u);
  EXPECT_EQ(w.git().operation().steps(), 1u);
  EXPECT_TRUE(w.git().operation().conflicts());
  EXPECT_EQ(w.diff().base(), "HEAD");  // during an operation
  EXPECT_EQ(t_.store().Workspaces().Workspace(ctx_, "w1")->Branch, "feature");  // left alone
  EXPECT_TRUE(branches_.empty());
}

TEST_F(DiffPollerTest, ABranchSwitchedByHandIsStoredRecordedAndPublishedOnce) {
  poller_.Measure(ctx_, "w1");
  Published();
  box_.Sh(tree_, "git switch -q -c other");
  poller_.Measure(ctx_, "w1");
  auto row = t_.store().Workspaces().Workspace(ctx_, "w1");
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->Branch, "other");
  EXPECT_FALSE(row->CreatedBranch);
  auto history = t_.store().Branches().WorkspaceBranches(ctx_, "w1");
  ASSERT_TRUE(history.ok());
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].Branch, "other");
  EXPECT_EQ(Published(), 1);  // the numbers did not change; the branch did
  EXPECT_EQ(branches_, std::vector<std::string>{"w1"});
}

TEST_F(DiffPollerTest, AFolderThatIsGoneDropsWhatWasMeasured) {
  poller_.Measure(ctx_, "w1");
  ASSERT_TRUE(Shown().has_git());
  Published();
  std::filesystem::remove_all(tree_);
  poller_.Measure(ctx_, "w1");
  EXPECT_FALSE(Shown().has_git());
  EXPECT_FALSE(Shown().has_diff());
  EXPECT_EQ(Published(), 1);
}

TEST_F(DiffPollerTest, ARepositoryWithoutCommitsGetsNoGitStatus) {
  std::string empty = box_ / "empty";
  box_.Sh(box_.root(), "git init -q " + empty);
  store::Project p = store::testing::NewProject("p2", "empty", empty);
  ASSERT_TRUE(t_.store().Projects().CreateProject(ctx_, p).ok());
  store::Workspace w = store::testing::NewWorkspace("w2", "p2");
  w.Kind = "checkout";
  w.Path = empty;
  w.Branch = "main";
  ASSERT_TRUE(t_.store().Workspaces().CreateWorkspace(ctx_, w).ok());
  poller_.Measure(ctx_, "w2");
  v1::Workspace shown;
  shown.set_id("w2");
  acts_.Decorate(&shown);
  EXPECT_FALSE(shown.has_git());
}

TEST_F(DiffPollerTest, ACommitIsSeenThroughTheWatcherWithoutAnyRequest) {
  auto [run_ctx, cancel] = ctx::WithCancel(ctx_);
  auto tasks = loop::TaskLoop::Start(2);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  poller_.Start(run_ctx, **tasks);
  poller_.Request("w1");  // the first measurement starts the watch
  ASSERT_TRUE(testsupport::WaitUntil("measured", [&] { return Shown().has_git(); }));
  EXPECT_EQ(Shown().git().ahead_base(), 0u);

  box_.Sh(tree_, "echo two > b.txt && git add b.txt && git commit -qm two");
  EXPECT_TRUE(testsupport::WaitUntil("the commit shows", [&] { return Shown().git().ahead_base() == 1; }));
  cancel();
  poller_.Stop();
  (*tasks)->Stop();
}

TEST_F(DiffPollerTest, WhileASessionIsLiveTheIntervalMeasuresUnasked) {
  ASSERT_TRUE(t_.store().Sessions().CreateSession(ctx_, store::testing::NewSession("s1", "w1", "shell")).ok());
  acts_.RecomputeAll(ctx_);
  ASSERT_EQ(acts_.LiveWorkspaces(), std::vector<std::string>{"w1"});
  DiffPoller poller(DiffPollerConfig{
      .Store = &t_.store(),
      .Git = [this] { return gitx::Git{box_.PlainEnv()}; },
      .Acts = &acts_,
      .Interval = 100ms,
  });
  auto tasks = loop::TaskLoop::Start(2);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  poller.Start(ctx_, **tasks);
  ASSERT_TRUE(testsupport::WaitUntil("measured at start", [&] { return Shown().has_diff(); }));
  EXPECT_EQ(Shown().diff().files(), 0u);

  // The work tree alone changes: nothing in the git directory to notice.
  box_.Sh(tree_, "echo more >> a.txt");
  EXPECT_TRUE(testsupport::WaitUntil("a tick measures it", [&] { return Shown().diff().files() == 1; }));
  poller.Stop();
  (*tasks)->Stop();
}

// Waits until the file system's clock is past every file written so far:
// the poller keeps nothing measured from a file changed within the
// current tick, which a later edit could leave looking the same.
void ClockTicked() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  ASSERT_TRUE(testsupport::WaitUntil("the clock ticks", [&] {
    timespec coarse{};
    clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
    return coarse.tv_sec > now.tv_sec || (coarse.tv_sec == now.tv_sec && coarse.tv_nsec > now.tv_nsec);
  }));
}

// The git commands of the calls logged since the last look.
std::vector<std::string> Commands(const gitx::Sandbox& box) {
  std::vector<std::string> out;
  for (const gitx::Call& c : box.Calls()) {
    std::vector<std::string> args(c.args.begin() + 2, c.args.end());  // after -C <dir>
    out.push_back(gitx::Label(args));
  }
  return out;
}

TEST_F(DiffPollerTest, AnUnchangedWorktreeCostsOneStatus) {
  DiffPoller logged{DiffPollerConfig{.Store = &t_.store(), .Git = [this] { return box_.git(); }, .Acts = &acts_}};
  logged.Measure(ctx_, "w1");
  Commands(box_);
  logged.Measure(ctx_, "w1");
  EXPECT_EQ(Commands(box_), (std::vector<std::string>{"status"}));

  // A change to a tracked file needs its diff; nothing else is asked again.
  box_.Sh(tree_, "echo more >> a.txt && printf '1\\n2\\n' > new.txt");
  ClockTicked();
  logged.Measure(ctx_, "w1");
  EXPECT_EQ(Commands(box_), (std::vector<std::string>{"status", "diff"}));
  EXPECT_EQ(Shown().diff().files(), 2u);
  EXPECT_EQ(Shown().diff().added(), 3u);
  // Those files untouched since, the diff holds.
  logged.Measure(ctx_, "w1");
  EXPECT_EQ(Commands(box_), (std::vector<std::string>{"status"}));
  EXPECT_EQ(Shown().diff().files(), 2u);
  box_.Sh(tree_, "rm new.txt");

  // A commit on a branch that tracks the base: git status counts it and
  // one diff from the merge base measures it; then it is idle again.
  box_.Sh(tree_, "git commit -qam more");
  logged.Measure(ctx_, "w1");
  EXPECT_EQ(Commands(box_), (std::vector<std::string>{"status", "diff"}));
  EXPECT_EQ(Shown().git().ahead_base(), 1u);
  EXPECT_EQ(Shown().diff().files(), 1u);
  logged.Measure(ctx_, "w1");
  EXPECT_EQ(Commands(box_), (std::vector<std::string>{"status"}));

  // A fetch that moves the base asks the refs again.
  std::string other = box_ / "other";
  box_.Sh(box_.root(), "git clone -q \"$(git -C " + repo_ + " remote get-url origin)\" " + other + " && cd " + other +
                           " && git commit -q --allow-empty -m c && git push -q origin main");
  box_.Sh(tree_, "git fetch -q origin");
  Commands(box_);
  logged.Measure(ctx_, "w1");
  std::vector<std::string> fetched = Commands(box_);
  EXPECT_NE(std::find(fetched.begin(), fetched.end(), "for-each-ref"), fetched.end());
  EXPECT_EQ(Shown().git().behind_base(), 1u);
}

// What one measurement shows of w1 through acts, without the times.
v1::Workspace Figures(Activities& acts) {
  v1::Workspace w;
  w.set_id("w1");
  acts.Decorate(&w);
  w.mutable_diff()->clear_at();
  w.mutable_git()->clear_at();
  return w;
}

TEST_F(DiffPollerTest, WhatIsKeptShowsEveryChangeAsAFirstMeasurementWould) {
  std::string other = box_ / "other";
  box_.Sh(box_.root(), "git clone -q \"$(git -C " + repo_ + " remote get-url origin)\" " + other);
  struct Step {
    const char* what;
    const char* dir;  // "tree" or "other", a clone of its own
    const char* script;
  };
  const Step steps[] = {
      {"made", "tree", "true"},
      {"a file edited", "tree", "echo more >> a.txt"},
      // The same inode, size and status line: only its times tell.
      {"edited again to the same size", "tree", "printf 'two\\nmore\\n' > a.txt"},
      {"edited back to its original", "tree", "git show HEAD:a.txt > a.txt"},
      {"edited once more", "tree", "echo more >> a.txt"},
      {"an untracked file", "tree", "printf '1\\n2\\n' > new.txt"},
      {"staged by git add", "tree", "git add new.txt"},
      {"a commit", "tree", "git commit -qam c"},
      {"a branch switch", "tree", "git switch -q -c other"},
      {"pushed with an upstream", "tree", "git push -q -u origin other"},
      {"a commit ahead of it", "tree", "git commit -q --allow-empty -m d"},
      {"the base moved elsewhere", "other", "git commit -q --allow-empty -m e && git push -q origin main"},
      {"a ref moved by fetch", "tree", "git fetch -q origin"},
      {"refs packed", "tree", "git pack-refs --all"},
      {"the upstream moved by fetch", "other",
       "git fetch -q origin && git switch -q other && git commit -q --allow-empty -m f && git push -q origin other"},
      {"fetched into packed refs", "tree", "git fetch -q origin"},
      {"the upstream set to the base", "tree", "git branch -q -u origin/main"},
      {"switched back", "tree", "git switch -q feature"},
      {"the branch moved elsewhere", "tree", "git update-ref refs/heads/other HEAD && git switch -q other"},
  };
  Activities fresh_acts{ActivitiesConfig{.Store = &t_.store(), .Bus = &t_.bus()}};
  for (const Step& step : steps) {
    box_.Sh(std::string(step.dir) == "tree" ? tree_ : other, step.script);
    ClockTicked();  // else nothing is kept of the files just written
    poller_.Measure(ctx_, "w1");
    // A poller that keeps nothing yet.
    DiffPoller fresh{DiffPollerConfig{
        .Store = &t_.store(), .Git = [this] { return gitx::Git{box_.PlainEnv()}; }, .Acts = &fresh_acts}};
    fresh.Measure(ctx_, "w1");
    v1::Workspace kept = Figures(acts_), first = Figures(fresh_acts);
    ASSERT_TRUE(kept.has_git()) << step.what;
    EXPECT_EQ(kept.DebugString(), first.DebugString()) << step.what;
  }
}

TEST_F(DiffPollerTest, WhatIsKeptBetweenMeasurementsNeverGoesStale) {
  struct Step {
    const char* what;
    const char* dir;  // "tree" or "repo"
    const char* script;
    uint32_t ahead_base, behind_base, files, added, removed;
  };
  const Step steps[] = {
      {"made", "tree", "true", 0, 0, 0, 0, 0},
      {"a commit", "tree", "echo b > b.txt && git add b.txt && git commit -qm b", 1, 0, 1, 1, 0},
      // The worktree shares the checkout's refs: the push moves origin/main.
      {"the base moved on", "repo", "echo c > c.txt && git add c.txt && git commit -qm c && git push -q origin main",
       1, 1, 1, 1, 0},
      {"fetched", "tree", "git fetch -q origin", 1, 1, 1, 1, 0},
      {"a changed line", "tree", "echo two > a.txt", 1, 1, 2, 2, 1},
      {"changed back", "tree", "echo one > a.txt", 1, 1, 1, 1, 0},
      {"an untracked file", "tree", "printf '1\\n2\\n' > u.txt", 1, 1, 2, 3, 0},
      {"its lines changed", "tree", "printf '1\\n' > u.txt", 1, 1, 2, 2, 0},
      {"rebased", "tree", "rm u.txt && git rebase -q origin/main", 1, 0, 1, 1, 0},
      {"staged", "tree", "echo s > s.txt && git add s.txt", 1, 0, 2, 2, 0},
  };
  for (const Step& step : steps) {
    box_.Sh(std::string(step.dir) == "tree" ? tree_ : repo_, step.script);
    poller_.Measure(ctx_, "w1");
    v1::Workspace w = Shown();
    EXPECT_EQ(w.git().ahead_base(), step.ahead_base) << step.what;
    EXPECT_EQ(w.git().behind_base(), step.behind_base) << step.what;
    EXPECT_EQ(w.diff().files(), step.files) << step.what;
    EXPECT_EQ(w.diff().added(), step.added) << step.what;
    EXPECT_EQ(w.diff().removed(), step.removed) << step.what;
    EXPECT_EQ(w.diff().base(), "origin/main") << step.what;
    EXPECT_EQ(poller_.BaseCommit("w1"), box_.Plain(tree_, "git rev-parse origin/main")) << step.what;
  }
}

TEST_F(DiffPollerTest, UpstreamsTheRefQueryDoesNotCover) {
  // On another remote: compared with it as it is.
  box_.Sh(tree_, "git remote add second \"$(git remote get-url origin)\" && git fetch -q second && "
                 "git branch -q -u second/main && git commit -q --allow-empty -m e");
  poller_.Measure(ctx_, "w1");
  v1::Workspace w = Shown();
  EXPECT_EQ(w.git().upstream(), "second/main");
  EXPECT_EQ(w.git().ahead_upstream(), 1u);
  EXPECT_EQ(w.git().ahead_base(), 1u);

  // Pushed, then gone from the remote: no upstream, and not unpublished.
  box_.Sh(tree_, "git push -q -u origin feature && git push -q origin :feature && git fetch -q --prune origin");
  poller_.Measure(ctx_, "w1");
  w = Shown();
  EXPECT_EQ(w.git().upstream(), "");
  EXPECT_FALSE(w.git().unpublished());
  EXPECT_EQ(w.git().ahead_base(), 1u);
}

}  // namespace
}  // namespace corvane::daemon
