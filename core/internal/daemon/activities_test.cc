/*
 * Runs the activity tracker against the store, bus and notifications of a TestServer and checks
 * what it publishes and what it writes into a workspace. Three tests call the tracker directly and
 * then read the workspace events from a subscription opened during setup. The last lets the
 * tracker follow the bus on a task loop, so it polls the decorated workspace until the expected
 * severity appears. Sessions are written to the store first, because the tracker counts them from
 * there and not from the events.
 */
#include "core/internal/daemon/activities.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/internal/daemon/test_server.h"
#include "core/internal/rpc/timestamp.h"
#include "core/internal/testsupport/wait.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;

// Gives each test one project with the workspaces w1 and w2, and a bus subscription whose snapshot
// has already been consumed.
class ActivitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store::Project p;
    p.ID = "p1";
    p.Name = "Project";
    p.Path = "/src/p1";
    ASSERT_TRUE(t_.store().Projects().CreateProject(ctx::Background(), p).ok());
    for (const char* id : {"w1", "w2"}) {
      store::Workspace w;
      w.ID = id;
      w.ProjectID = "p1";
      w.Kind = "worktree";
      w.Name = id;
      w.Status = "ready";
      ASSERT_TRUE(t_.store().Workspaces().CreateWorkspace(ctx::Background(), w).ok());
    }
    auto sub = t_.bus().Subscribe(ctx_, "", 0, nullptr);
    ASSERT_TRUE(sub.ok());
    sub_ = *sub;
    // A new subscription delivers a snapshot first. Taking it here leaves just the events
    // published afterwards for Published to read.
    ASSERT_TRUE(sub_->Next()->has_snapshot());
  }

  // Writes the session to the store and announces nothing, so a test must then call Recompute or
  // publish a session event itself for the tracker to notice.
  void AddSession(const std::string& id, const std::string& ws, const std::string& status) {
    store::Session s;
    s.ID = id;
    s.WorkspaceID = ws;
    s.Role = "shell";
    s.Command = {"sh"};
    s.Status = status;
    s.CreatedAt = clock::Now();
    ASSERT_TRUE(t_.store().Sessions().CreateSession(ctx::Background(), s).ok());
  }

  // The workspace_changed events published since the last call.
  std::vector<v1::Workspace> Published() {
    std::vector<v1::Workspace> out;
    // Drains what is queued without waiting, which suffices because the direct calls publish
    // before they return. Events of other kinds are dropped.
    while (events::EventRef ev = sub_->TryNext()) {
      if (ev->has_workspace_changed()) out.push_back(ev->workspace_changed());
    }
    return out;
  }

  TestServer t_;
  ctx::Context ctx_ = ctx::Background();
  std::shared_ptr<events::Subscription> sub_;
  // Stands still unless a test moves it, so a test decides when time passes.
  clock::Time now_ = clock::Time::FromUnix(1800000000, 0);
  // Declared last because its hooks reach into t_ and now_: members are destroyed in reverse
  // order, so the tracker goes before what it uses. Publish is unset, so it publishes the row it
  // read itself.
  Activities acts_{ActivitiesConfig{
      .Store = &t_.store(),
      .Bus = &t_.bus(),
      .Unread = [this] { return t_.notifications().Unread(); },
      .Now = [this] { return now_; },
  }};
};

TEST_F(ActivitiesTest, RecomputePublishesOnlyWhatChanged) {
  // Nothing to show yet: nothing published.
  acts_.RecomputeAll(ctx_);
  EXPECT_TRUE(Published().empty());
  v1::Workspace w;
  w.set_id("w1");
  acts_.Decorate(&w);
  EXPECT_EQ(w.activity().severity(), v1::SEVERITY_NONE);

  AddSession("s1", "w1", "working");
  acts_.Recompute(ctx_, "w1");
  auto got = Published();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id(), "w1");
  EXPECT_EQ(got[0].activity().severity(), v1::SEVERITY_WORKING);
  EXPECT_EQ(got[0].activity().live_sessions(), 1u);
  EXPECT_EQ(acts_.LiveWorkspaces(), std::vector<std::string>{"w1"});

  // The same state again: nothing.
  now_ = now_.Add(1min);
  // The clock has moved on a minute while the session is unchanged, so passing time alone must not
  // count as a change.
  acts_.Recompute(ctx_, "w1");
  EXPECT_TRUE(Published().empty());

  // A workspace gone from the store is forgotten.
  ASSERT_TRUE(t_.store().Sessions().DeleteSession(ctx_, "s1").ok());
  ASSERT_TRUE(t_.store().Workspaces().DeleteWorkspace(ctx_, "w1").ok());
  acts_.Recompute(ctx_, "w1");
  EXPECT_TRUE(Published().empty());
  // The workspace's count must go along with its row, or w1 would still be listed as live.
  EXPECT_TRUE(acts_.LiveWorkspaces().empty());
}

TEST_F(ActivitiesTest, DerivedStateIsPublishedWhenItChanges) {
  v1::DiffStats diff;
  diff.set_files(2);
  diff.set_added(10);
  diff.set_base("origin/main");
  *diff.mutable_at() = rpc::Timestamp(now_);
  acts_.SetDerived(ctx_, "w2", &diff, nullptr, false);
  auto got = Published();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].diff().added(), 10u);

  // Measured again, only later: no change.
  *diff.mutable_at() = rpc::Timestamp(now_.Add(30s));
  acts_.SetDerived(ctx_, "w2", &diff, nullptr, false);
  EXPECT_TRUE(Published().empty());
  // Unless forced.
  acts_.SetDerived(ctx_, "w2", nullptr, nullptr, true);
  // Both pointers are null, so the stored values stay as they are and force alone causes the
  // event.
  EXPECT_EQ(Published().size(), 1u);

  v1::GitStatus git;
  git.set_upstream("origin/feature");
  git.set_ahead_upstream(1);
  acts_.SetDerived(ctx_, "w2", nullptr, &git, false);
  EXPECT_EQ(Published().size(), 1u);
  // The upstream fields stay the same here; a change in the running operation is enough to
  // publish.
  git.mutable_operation()->set_kind(v1::GIT_OPERATION_KIND_REBASE);
  acts_.SetDerived(ctx_, "w2", nullptr, &git, false);
  EXPECT_EQ(Published().size(), 1u);

  v1::Workspace w;
  w.set_id("w2");
  acts_.Decorate(&w);
  // The git updates passed a null diff, which must have left the earlier measurement of 2 files in
  // place.
  EXPECT_EQ(w.diff().files(), 2u);
  EXPECT_EQ(w.git().upstream(), "origin/feature");

  acts_.ClearDerived(ctx_, "w2", true, false);
  got = Published();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].has_diff());
  EXPECT_TRUE(got[0].has_git());
  acts_.ClearDerived(ctx_, "w2", true, false);  // nothing left to drop
  EXPECT_TRUE(Published().empty());
}

// A recompute reads its workspace, then publishes it with the new activity;
// an archive in between has published its own event already. The later
// event must not take the archive back.
TEST_F(ActivitiesTest, APublicationAfterAnArchiveKeepsIt) {
  // Lets the archive happen once, on the first call of Unread, however often the hook runs.
  bool archived = false;
  Activities acts(ActivitiesConfig{
      .Store = &t_.store(),
      .Bus = &t_.bus(),
      // Called after the recompute's read of the row, before it publishes.
      .Unread =
          [&] {
            if (!archived) {
              archived = true;
              // Runs on the recompute's own thread, in the middle of it. The manager decorates
              // what it publishes through acts.Decorate, which takes the state lock for reading,
              // so Unread must not be called with that lock held.
              auto row = t_.manager().updates().Update(ctx_, "w1", workspace::Update{.Archived = true});
              EXPECT_TRUE(row.ok()) << row.error();
            }
            return std::vector<v1::SessionNotification>{};
          },
      .Publish = [this](const ctx::Context& c, const std::string& id) { return t_.manager().Republish(c, id); },
  });
  // Makes the manager's events carry this tracker's activity, both for the archive and for the
  // Republish that follows.
  t_.decorate = [&acts](v1::Workspace* w) { acts.Decorate(w); };
  // A session that has just failed: the workspace's activity changes.
  AddSession("s1", "w1", "idle");
  ASSERT_TRUE(t_.store().Sessions().EndSession(ctx_, "s1", "exited", 1, clock::Now()).ok());

  acts.Recompute(ctx_, "w1");
  ASSERT_TRUE(archived);
  auto got = Published();
  // The first event is the archive's own, the second the recompute's. The second keeps archived_at
  // because Republish publishes the row as stored now, not the one read before the archive.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].has_archived_at());
  EXPECT_TRUE(got[1].has_archived_at());
  EXPECT_EQ(got[1].activity().severity(), v1::SEVERITY_ERROR);
  // The server belongs to the fixture and outlives the local tracker, so the hook must not keep
  // its reference to it.
  t_.decorate = nullptr;
}

// The tracker follows the bus on its own: a session change recomputes its
// workspace, a notification raises attention, a removal recomputes.
TEST_F(ActivitiesTest, FollowsTheBus) {
  auto [run_ctx, cancel] = ctx::WithCancel(ctx::Background());
  std::vector<std::string> diffs_asked;
  // Guards diffs_asked, which the hook fills on the loop's thread while the test reads it.
  std::mutex mu;
  Activities acts(ActivitiesConfig{
      .Store = &t_.store(),
      .Bus = &t_.bus(),
      .Unread = [this] { return t_.notifications().Unread(); },
      .RequestDiff =
          [&](const std::string& id) {
            std::lock_guard lock(mu);
            diffs_asked.push_back(id);
          },
  });
  auto tasks = loop::TaskLoop::Start(1);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  acts.Follow(run_ctx, **tasks);

  AddSession("s1", "w1", "idle");
  auto ev = std::make_unique<v1::Event>();
  ev->mutable_session_changed()->set_id("s1");
  ev->mutable_session_changed()->set_workspace_id("w1");
  ev->mutable_session_changed()->set_status(v1::SESSION_STATUS_IDLE);
  t_.bus().Publish(std::move(ev), false);

  auto severity = [&](const std::string& id) {
    v1::Workspace w;
    w.set_id(id);
    acts.Decorate(&w);
    return w.activity().severity();
  };
  ASSERT_TRUE(testsupport::WaitUntil("idle", [&] { return severity("w1") == v1::SEVERITY_IDLE; }));

  // A second session of a workspace already counted is counted beside it.
  AddSession("s2", "w1", "waiting");
  ev = std::make_unique<v1::Event>();
  // No status is set in this event, yet the severity becomes WAITING, since the session is read
  // again from the store.
  ev->mutable_session_changed()->set_id("s2");
  ev->mutable_session_changed()->set_workspace_id("w1");
  t_.bus().Publish(std::move(ev), false);
  ASSERT_TRUE(testsupport::WaitUntil("waiting", [&] { return severity("w1") == v1::SEVERITY_WAITING; }));

  // Exit code 1 makes the session count as failed, and that outranks s2, which is still waiting.
  ASSERT_TRUE(t_.store().Sessions().EndSession(ctx_, "s1", "exited", 1, clock::Now()).ok());
  ev = std::make_unique<v1::Event>();
  ev->mutable_session_changed()->set_id("s1");
  ev->mutable_session_changed()->set_workspace_id("w1");
  ev->mutable_session_changed()->set_status(v1::SESSION_STATUS_EXITED);
  t_.bus().Publish(std::move(ev), false);
  ASSERT_TRUE(testsupport::WaitUntil("error", [&] { return severity("w1") == v1::SEVERITY_ERROR; }));
  // An ended session asks for a fresh measurement, after the recompute.
  ASSERT_TRUE(testsupport::WaitUntil("a diff asked for", [&] {
    std::lock_guard lock(mu);
    return !diffs_asked.empty();
  }));
  {
    std::lock_guard lock(mu);
    // Three session events have been handled by now, but just the one that reported an exit asked
    // for a diff.
    EXPECT_EQ(diffs_asked, std::vector<std::string>{"w1"});
  }

  ASSERT_TRUE(t_.store().Sessions().DeleteSession(ctx_, "s1").ok());
  ev = std::make_unique<v1::Event>();
  // A removal names the session alone, so the tracker has to remember which workspace it belonged
  // to.
  ev->set_session_removed("s1");
  t_.bus().Publish(std::move(ev), false);
  // Only the removed one leaves the count.
  ASSERT_TRUE(testsupport::WaitUntil("waiting again", [&] { return severity("w1") == v1::SEVERITY_WAITING; }));

  // Exit code 0 leaves nothing to show: the severity falls to NONE, where s1's exit code 1 gave
  // ERROR.
  ASSERT_TRUE(t_.store().Sessions().EndSession(ctx_, "s2", "exited", 0, clock::Now()).ok());
  ev = std::make_unique<v1::Event>();
  ev->mutable_session_changed()->set_id("s2");
  ev->mutable_session_changed()->set_workspace_id("w1");
  t_.bus().Publish(std::move(ev), false);
  ASSERT_TRUE(testsupport::WaitUntil("none", [&] { return severity("w1") == v1::SEVERITY_NONE; }));

  // Ends the following and then stops the loop while acts, mu and diffs_asked still exist, as its
  // handlers use them.
  cancel();
  (*tasks)->Stop();
}

}  // namespace
}  // namespace corvane::daemon
