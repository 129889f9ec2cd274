/*
 * Checks session admission, status changes, wire conversion and the project name check of a
 * manager over a real store. The fixture opens the store, event log and bus, subscribes, and
 * creates project p1 for the workspace rows to refer to. Each test then builds its own manager,
 * which must come before the helpers that look into its state, because they dereference the
 * optional holding it. Events travel from the manager through the bus to the fixture's
 * subscription, where Published collects them.
 */
#include "core/internal/workspace/manager.h"
#include "core/internal/workspace/state.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/internal/eventlog/log.h"
#include "core/internal/wire/rows.h"
#include "core/internal/store/test_store.h"
#include "core/internal/testsupport/temp_dir.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::workspace {

using store::testing::NewProject;
using store::testing::NewWorkspace;

// A real store and a real bus with its event log in a temporary folder.
// Friend of Manager: reaches the operations its long operations share.
class ManagerTest : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so tests can dereference store_ and
  // bus_ without checking them.
  void SetUp() override {
    auto st = store::Store::Open(ctx_, dir_ / "corvane.db");
    ASSERT_TRUE(st.ok()) << st.error();
    store_.emplace(std::move(*st));
    auto log = eventlog::Log::Open(dir_ / "events.jsonl");
    ASSERT_TRUE(log.ok()) << log.error();
    log_ = std::move(*log);
    bus_.emplace(log_.get(), events::kRingSize);
    // Subscribed before the test body runs, so events a test causes reach sub_ from the first one
    // on.
    sub_ = Subscribe();
    ASSERT_TRUE(store_->Projects().CreateProject(ctx_, NewProject("p1", "Project", "/src/p1")).ok());
  }

  // Asks for the current epoch from position 0, which lets a late subscriber receive events
  // published before it joined. Uses EXPECT because googletest's fatal assertions work only in
  // functions returning void; a failure gives null instead.
  std::shared_ptr<events::Subscription> Subscribe() {
    auto sub = bus_->Subscribe(ctx_, bus_->Epoch(), 0, nullptr);
    EXPECT_TRUE(sub.ok()) << sub.error();
    return sub.ok() ? *sub : nullptr;
  }

  // Destroys the previous manager, if there is one, so references and release functions taken from
  // it must not be used afterwards. Only a missing Store is filled in: without a Bus in the
  // config, nothing is published.
  Manager& NewManager(Config c = {}) {
    if (c.Store == nullptr) c.Store = &*store_;
    manager_.emplace(std::move(c));
    return *manager_;
  }
  Manager& WithBus() { return NewManager(Config{.Store = &*store_, .Bus = &*bus_}); }

  // A workspace of project p1 named "<id>-name", in the given status.
  void AddWorkspace(const std::string& id, const std::string& status) {
    // Written straight to the store, past the manager, so the row can start in any status and its
    // creation publishes no event.
    store::Workspace w = NewWorkspace(id, "p1");
    w.Name = id + "-name";
    w.Status = status;
    ASSERT_TRUE(store_->Workspaces().CreateWorkspace(ctx_, w).ok());
  }
  std::string StoredStatus(const std::string& id) {
    auto w = store_->Workspaces().Workspace(ctx_, id);
    // A failed read comes back in angle brackets, so a comparison with a status fails and shows
    // the store's message.
    return w.ok() ? w->Status : "<" + w.error().message() + ">";
  }

  // The events published so far, in order.
  std::vector<events::EventRef> Published() {
    // Drains the subscription: a second call returns only what has arrived since the first.
    std::vector<events::EventRef> out;
    while (auto ev = sub_->TryNext()) out.push_back(std::move(ev));
    return out;
  }

  // The manager's private state and operations.
  const Config& config() { return manager_->state().c; }
  void MarkBusy(const std::string& id) {
    std::lock_guard lock(manager_->state().mu);
    manager_->state().busy.insert(id);
  }
  void Release(const std::string& id) { manager_->state().Release(id); }
  // Returns a copy made under the lock, so a test can compare or index it while the manager's own
  // map stays untouched.
  std::map<std::string, int> Starting() {
    std::lock_guard lock(manager_->state().mu);
    return manager_->state().starting;
  }
  SessionStopper* Sessions() {
    std::lock_guard lock(manager_->state().mu);
    return manager_->state().sessions;
  }
  // Takes its own context so that a test can cancel the call while ctx_ stays usable for reading
  // the store afterwards.
  errs::Result<store::Workspace> SetStatus(const std::string& id, std::string_view status,
                                           const ctx::Context& call = ctx::Background()) {
    return manager_->state().SetStatus(call, id, status);
  }
  errs::Error NameInUse(const std::string& name, const std::string& except,
                        const ctx::Context& call = ctx::Background()) {
    return manager_->state().NameInUse(call, name, except);
  }

  // Declaration order matters, as members are destroyed in reverse: the manager goes before the
  // bus and store it points to, the bus before the log it was given, and the temporary folder
  // last.
  testsupport::TempDir dir_;
  ctx::Context ctx_ = ctx::Background();
  std::optional<store::Store> store_;
  std::unique_ptr<eventlog::Log> log_;
  std::optional<events::Bus> bus_;
  std::shared_ptr<events::Subscription> sub_;
  std::optional<Manager> manager_;
};

namespace {

class FakeStopper : public SessionStopper {
 public:
  errs::Error StopWorkspace(const ctx::Context&, const std::string&) override { return {}; }
};

TEST_F(ManagerTest, ConstructionFillsDefaults) {
  NewManager();
  EXPECT_EQ(config().SetupTimeout, std::chrono::minutes(10));
  EXPECT_EQ(config().TeardownTimeout, std::chrono::seconds(60));
  EXPECT_EQ(config().User.BranchPrefix, "orvik");
  Config c;
  c.User.BranchPrefix = "";
  // The config is passed by value, so c keeps its null Store and can be changed and reused for the
  // next manager.
  NewManager(c);
  EXPECT_EQ(config().User.BranchPrefix, "orvik");

  FakeStopper stopper;
  c.User.BranchPrefix = "me";
  c.SetupTimeout = std::chrono::seconds(5);
  c.TeardownTimeout = std::chrono::seconds(7);
  c.Sessions = &stopper;
  NewManager(c);
  EXPECT_EQ(config().User.BranchPrefix, "me");
  EXPECT_EQ(config().SetupTimeout, std::chrono::seconds(5));
  EXPECT_EQ(config().TeardownTimeout, std::chrono::seconds(7));
  EXPECT_EQ(Sessions(), &stopper);
}

TEST_F(ManagerTest, SetSessionsReplacesTheStopper) {
  FakeStopper a, b;
  Manager& m = NewManager(Config{.Sessions = &a});
  m.SetSessions(&b);
  EXPECT_EQ(Sessions(), &b);
  // Null is a legal stopper, so it must replace the old one rather than be ignored.
  m.SetSessions(nullptr);
  EXPECT_EQ(Sessions(), nullptr);
}

TEST_F(ManagerTest, BeginSessionByStatus) {
  struct Case {
    std::string status;
    bool shell;
    std::string refusal;  // empty: admitted
  };
  // A shell gets past "failed" only: "setting_up" is refused with and without one. The empty
  // status matches no known value, falls to the last check, and leaves a message ending in "is ".
  const Case cases[] = {
      {"ready", false, ""},
      {"ready", true, ""},
      {"failed", true, ""},
      {"failed", false, "workspace: not ready: workspace w-name failed its setup; run setup again, or open a shell"},
      {"setting_up", false, "workspace: not ready: workspace w-name is setting_up"},
      {"setting_up", true, "workspace: not ready: workspace w-name is setting_up"},
      {"removing", false, "workspace: not ready: workspace w-name is removing"},
      {"orphaned", true, "workspace: not ready: workspace w-name is orphaned"},
      {"", false, "workspace: not ready: workspace w-name is "},
  };
  Manager& m = NewManager();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + (c.shell ? " shell" : ""));
    AddWorkspace("w", c.status);
    auto release = m.BeginSession(ctx_, "w", c.shell);
    if (c.refusal.empty()) {
      ASSERT_TRUE(release.ok()) << release.error();
      EXPECT_EQ(Starting(), (std::map<std::string, int>{{"w", 1}}));
      (*release)();
    } else {
      ASSERT_FALSE(release.ok());
      EXPECT_TRUE(errs::Is(release.error(), ErrNotReady));
      EXPECT_EQ(release.error().message(), c.refusal);
    }
    // Holds on both paths: a refusal never counted anything, and the release took the count from 1
    // to 0 and erased the entry.
    EXPECT_TRUE(Starting().empty());
    // Each case adds the same id again, so the row has to go first.
    ASSERT_TRUE(store_->Workspaces().DeleteWorkspace(ctx_, "w").ok());
  }
}

TEST_F(ManagerTest, BusyRefusesEvenWhenReady) {
  Manager& m = NewManager();
  AddWorkspace("w", "ready");
  AddWorkspace("f", "failed");
  MarkBusy("w");
  MarkBusy("f");
  for (const std::string id : {"w", "f"}) {
    // A shell start would be admitted in both "ready" and "failed", so the busy mark alone must
    // cause these refusals.
    auto release = m.BeginSession(ctx_, id, /*shell=*/true);
    ASSERT_FALSE(release.ok());
    EXPECT_TRUE(errs::Is(release.error(), ErrNotReady));
    EXPECT_EQ(release.error().message(), "workspace: not ready: workspace " + id + "-name is busy");
  }
  EXPECT_TRUE(Starting().empty());

  Release("w");
  Release("w");  // releasing what is not busy is harmless
  // Admission reads the busy set afresh on each call, so the workspace is open again as soon as
  // its mark is gone.
  auto release = m.BeginSession(ctx_, "w", false);
  ASSERT_TRUE(release.ok()) << release.error();
  (*release)();
}

TEST_F(ManagerTest, BeginSessionOfUnknownWorkspace) {
  Manager& m = NewManager();
  auto release = m.BeginSession(ctx_, "nope", true);
  ASSERT_FALSE(release.ok());
  // Compared directly, not through errs::Is, because BeginSession hands on the store's error
  // without wrapping it.
  EXPECT_EQ(release.error(), store::ErrNotFound);
  EXPECT_TRUE(Starting().empty());
}

// Two admissions make the count 2. The first release brings it to 1, and its copy and repeat must
// leave it there: a flag per copy would let copy() use up the second admission. The second release
// then empties the map.
TEST_F(ManagerTest, ReleaseRunsOnce) {
  Manager& m = NewManager();
  AddWorkspace("w", "ready");
  auto first = m.BeginSession(ctx_, "w", false);
  auto second = m.BeginSession(ctx_, "w", false);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(Starting()["w"], 2);

  Manager::ReleaseFunc copy = *first;
  (*first)();
  copy();  // a copy shares the once
  (*first)();
  EXPECT_EQ(Starting()["w"], 1);
  (*second)();
  EXPECT_TRUE(Starting().empty());
  (*second)();
  EXPECT_TRUE(Starting().empty());
}

// Eight threads make 20 admissions each, 160 in all, and every one is released twice, so half of
// the 320 release calls must do nothing.
TEST_F(ManagerTest, ConcurrentStartsAndReleases) {
  Manager& m = NewManager();
  AddWorkspace("w", "ready");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto release = m.BeginSession(ctx_, "w", false);
        ASSERT_TRUE(release.ok()) << release.error();
        Manager::ReleaseFunc r = *release;
        // Releases on a different thread from the one that admitted, which works because the
        // closure takes the lock itself instead of relying on one held since BeginSession.
        std::thread([r] { r(); r(); }).join();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Read after the joins, when each admission has been released; an entry left here would mean a
  // lost release.
  EXPECT_TRUE(Starting().empty());
}

TEST_F(ManagerTest, SetStatusWritesAndPublishes) {
  int decorated = 0;
  // Counts its calls and sets a title, so the test can tell that the published message went
  // through Decorate, and how often.
  NewManager(Config{.Store = &*store_, .Bus = &*bus_, .Decorate = [&](v1::Workspace* w) {
                      ++decorated;
                      w->set_title("decorated");
                    }});
  AddWorkspace("w", "setting_up");

  auto row = SetStatus("w", kStatusReady);
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(row->Status, "ready");
  EXPECT_EQ(row->ID, "w");
  EXPECT_EQ(StoredStatus("w"), "ready");

  std::vector<events::EventRef> events = Published();
  // Exactly one event: AddWorkspace bypassed the manager, so only the status change can have
  // published.
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0]->has_workspace_changed());
  const v1::Workspace& w = events[0]->workspace_changed();
  EXPECT_EQ(w.id(), "w");
  EXPECT_EQ(w.project_id(), "p1");
  EXPECT_EQ(w.status(), v1::WORKSPACE_STATUS_READY);
  EXPECT_EQ(w.title(), "decorated");
  EXPECT_EQ(decorated, 1);

  // Durable: in the event log, and replayed to a late subscriber.
  auto records = log_->Since(0);
  ASSERT_TRUE(records.ok()) << records.error();
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].Type, "workspace_changed");
  EXPECT_EQ((*records)[0].Workspace, "w");
  // Joins after the event was published, so whatever it receives must be a replay.
  auto late = Subscribe();
  auto replayed = late->TryNext();
  ASSERT_NE(replayed, nullptr);
  EXPECT_TRUE(replayed->has_workspace_changed());
}

TEST_F(ManagerTest, SetStatusOfMissingWorkspacePublishesNothing) {
  WithBus();
  auto row = SetStatus("gone", kStatusFailed);
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(row.error(), store::ErrNotFound);
  EXPECT_TRUE(Published().empty());
  // The log is checked as well as the subscription, since a durable event would leave a record
  // there.
  auto records = log_->Since(0);
  ASSERT_TRUE(records.ok());
  EXPECT_TRUE(records->empty());
}

TEST_F(ManagerTest, SetStatusFailureLeavesTheRow) {
  WithBus();
  AddWorkspace("w", "ready");
  // Cancels only the derived context; ctx_ stays live, so StoredStatus below can still read the
  // row.
  auto [call, cancel] = ctx::WithCancel(ctx_);
  cancel();
  auto row = SetStatus("w", kStatusRemoving, call);
  ASSERT_FALSE(row.ok());
  EXPECT_TRUE(errs::Is(row.error(), ctx::ErrCanceled)) << row.error();
  EXPECT_EQ(StoredStatus("w"), "ready");
  EXPECT_TRUE(Published().empty());
}

// With a null Bus the status change must still write the store and return the new row.
TEST_F(ManagerTest, SetStatusWithoutBusReachesTheStore) {
  NewManager();
  AddWorkspace("w", "ready");
  auto row = SetStatus("w", kStatusOrphaned);
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_EQ(StoredStatus("w"), "orphaned");
  EXPECT_TRUE(Published().empty());
}

// The row is never stored, as Proto converts what it is given without a lookup. Comparing
// serialized bytes covers all fields at once, so without Decorate nothing may differ from the
// plain conversion.
TEST_F(ManagerTest, ProtoIsTheStoredRowDecorated) {
  Manager& plain = NewManager();
  store::Workspace row = NewWorkspace("w", "p1");
  row.PRNumber = 12;
  v1::Workspace want = wire::WorkspaceToProto(row);
  v1::Workspace got = plain.Proto(row);
  EXPECT_EQ(got.SerializeAsString(), want.SerializeAsString());
  EXPECT_EQ(got.kind(), v1::WORKSPACE_KIND_WORKTREE);

  // Replaces the manager that plain refers to, so plain must not be used from here on.
  Manager& decorated = NewManager(Config{.Decorate = [](v1::Workspace* w) { w->set_title("x"); }});
  EXPECT_EQ(decorated.Proto(row).title(), "x");
}

// The second argument is the id of a project whose own name does not count as taken. "Project"
// belongs to p1, so it is free when p1 is excepted and taken when p2 is; an empty id excepts
// neither project.
TEST_F(ManagerTest, NameInUse) {
  NewManager();
  ASSERT_TRUE(store_->Projects().CreateProject(ctx_, NewProject("p2", "Other", "/src/p2")).ok());

  EXPECT_TRUE(NameInUse("Project", "p1").ok());  // its own name again
  EXPECT_TRUE(NameInUse("Fresh", "").ok());
  EXPECT_TRUE(NameInUse("project", "").ok());  // byte for byte

  errs::Error err = NameInUse("Project", "p2");
  EXPECT_TRUE(errs::Is(err, ErrNameTaken));
  EXPECT_EQ(err.message(), "workspace: name already in use: project \"Project\"");
  EXPECT_TRUE(errs::Is(NameInUse("Other", ""), ErrNameTaken));

  auto [call, cancel] = ctx::WithCancel(ctx_);
  cancel();
  // "Fresh" is unused, so the error can come only from the cancelled lookup, and it must not be
  // reported as a taken name.
  err = NameInUse("Fresh", "", call);
  EXPECT_TRUE(errs::Is(err, ctx::ErrCanceled)) << err;
  EXPECT_FALSE(errs::Is(err, ErrNameTaken));
}

}  // namespace
}  // namespace corvane::workspace
