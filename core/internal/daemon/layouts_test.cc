/*
 * Runs Layouts against a real test server's store and event bus, and checks the three places a
 * layout shows up: the value returned, the text in the store and the events published. A test
 * plants sessions and sometimes a stored text straight in the store, which Layouts does not notice
 * until it first loads that workspace. What is planted before the first call is therefore handled
 * by the load's repair, and what is added after it only by an explicit change such as Place.
 * Published() empties the event queue, so its results count from the previous call.
 */
#include "core/internal/daemon/layouts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/internal/daemon/test_server.h"
#include "core/internal/layout/edit.h"
#include "core/internal/layout/layout.h"
#include "core/internal/protojson/protojson.h"
#include "core/internal/store/errors.h"
#include "core/internal/store/test_store.h"
#include "core/internal/testsupport/file.h"
#include "corvane/v1/event.pb.h"

namespace corvane::daemon {
namespace {

using store::testing::NewProject;
using store::testing::NewSession;
using store::testing::NewWorkspace;

// One pane p with tab t1 for session s1 and t2 for s2, t1 selected. The sessions a test creates
// decide what a load does with it: with both s1 and s2 it is served unchanged, with s1 alone t2 is
// dropped.
const char kTwoTabs[] =
    R"({"schema":1,"root":{"pane":{"id":"p","tabs":[{"id":"t1","sessionId":"s1"},{"id":"t2","sessionId":"s2"}],)"
    R"("selectedTab":"t1"}},"focusedPane":"p"})";

class LayoutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(st().Projects().CreateProject(ctx_, NewProject("p1", "Project", "/src/p1")).ok());
    ASSERT_TRUE(st().Workspaces().CreateWorkspace(ctx_, NewWorkspace("w1", "p1")).ok());
    ASSERT_TRUE(st().Workspaces().CreateWorkspace(ctx_, NewWorkspace("w2", "p1", 2000)).ok());
    // Subscribed before a test touches Layouts, so that events published by the very first load
    // are seen too.
    auto sub = t_.bus().Subscribe(live_, "", 0, nullptr);
    ASSERT_TRUE(sub.ok()) << sub.error();
    sub_ = *sub;
  }
  // Runs even when an ASSERT ended SetUp early, which is why cancel_ is set in the constructor and
  // not in SetUp.
  void TearDown() override { cancel_(); }

  store::Store& st() { return t_.store(); }
  Layouts& layouts() { return t_.layouts(); }

  // A failed ASSERT in here returns from this helper only; the test is marked failed but goes on.
  void AddSession(const std::string& id, const std::string& workspace, int64_t at = 1000) {
    ASSERT_TRUE(st().Sessions().CreateSession(ctx_, NewSession(id, workspace, "shell", at)).ok());
  }

  // An error comes back in angle brackets, as in "<store: not found>", so one string comparison
  // covers both outcomes and an error cannot pass for a stored JSON layout.
  std::string Stored(const std::string& workspace) {
    auto text = st().Layouts().Layout(ctx_, workspace);
    return text.ok() ? *text : "<" + text.error().message() + ">";
  }

  // The pane_layout_changed events published since the last call.
  std::vector<v1::WorkspaceLayout> Published() {
    std::vector<v1::WorkspaceLayout> out;
    // Events of other kinds are taken off the queue and dropped, so a call leaves nothing behind
    // for the next one.
    while (auto ev = sub_->TryNext()) {
      if (ev->has_pane_layout_changed()) out.push_back(ev->pane_layout_changed());
    }
    return out;
  }

  // Comparing encoded text compares whole layouts, generated pane and tab ids included, without
  // the test having to know those ids.
  static std::string Text(const v1::PaneLayout& l) { return *layout::Encode(l); }

  // Declared first and so destroyed last: the subscription is released while the server it came
  // from still exists.
  TestServer t_;
  ctx::Context ctx_ = ctx::Background();
  ctx::Context live_;
  ctx::CancelFunc cancel_;
  std::shared_ptr<events::Subscription> sub_;

 public:
  LayoutsTest() {
    auto [live, cancel] = ctx::WithCancel(ctx::Background());
    live_ = live;
    cancel_ = cancel;
  }
};

TEST_F(LayoutsTest, SessionsWithoutAStoredLayoutGetTabsStoredAndPublished) {
  AddSession("s1", "w1", 1000);
  AddSession("s2", "w1", 2000);
  auto got = layouts().Get(ctx_, "w1");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_FALSE(got->read_only);
  EXPECT_EQ(layout::Sessions(got->layout), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(Stored("w1"), Text(got->layout));
  EXPECT_EQ(Stored("w1").find('\n'), std::string::npos);
  auto events = Published();
  // Two sessions were given tabs but one event is expected: a load publishes its repair as a
  // whole, not tab by tab.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].workspace_id(), "w1");
  EXPECT_EQ(Text(events[0].pane_layout()), Text(got->layout));

  // Cached: the second read publishes nothing.
  ASSERT_TRUE(layouts().Get(ctx_, "w1").ok());
  EXPECT_TRUE(Published().empty());
}

TEST_F(LayoutsTest, NoSessionsGiveAnEmptyLayoutNeitherStoredNorPublished) {
  auto got = layouts().Get(ctx_, "w1");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(Text(got->layout), R"({"schema":1})");
  EXPECT_EQ(Stored("w1"), "<store: not found>");
  EXPECT_TRUE(Published().empty());
  // The empty layout is cached although it was not stored, so w1 is in the snapshot; w2 was never
  // loaded and is left out.
  EXPECT_EQ(layouts().Snapshot({"w2", "w1"}).size(), 1u);
}

TEST_F(LayoutsTest, UnknownWorkspace) {
  auto got = layouts().Get(ctx_, "nope");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errs::Is(got.error(), store::ErrNotFound));
}

TEST_F(LayoutsTest, UnreadableLayoutIsCopiedAsideAndRebuilt) {
  AddSession("s1", "w1");
  const std::string bad = "{\"schema\":1,\"root\":{\"pane\":";  // cut short
  // The store takes the text unchecked, which is what lets a test plant a broken layout.
  ASSERT_TRUE(st().Layouts().SetLayout(ctx_, "w1", bad).ok());
  auto got = layouts().Get(ctx_, "w1");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(layout::Sessions(got->layout), std::vector<std::string>{"s1"});
  EXPECT_EQ(Stored("w1"), Text(got->layout));

  const std::string dir = t_.dir() + "/state/layouts";
  std::vector<std::filesystem::path> copies;
  for (const auto& e : std::filesystem::directory_iterator(dir)) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  const std::string name = copies[0].filename();
  EXPECT_TRUE(name.starts_with("w1-")) << name;
  EXPECT_TRUE(name.ends_with(".corrupt")) << name;
  EXPECT_EQ(testsupport::ReadFile(copies[0].string()), bad);
  struct stat info {};
  ASSERT_EQ(stat(copies[0].c_str(), &info), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so equality with
  // 0600 also shows that none of those is set.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(Published().size(), 1u);
}

TEST_F(LayoutsTest, AnUnreadableLayoutThatCannotBeCopiedIsNotReplaced) {
  AddSession("s1", "w1");
  const std::string bad = "not a layout";
  ASSERT_TRUE(st().Layouts().SetLayout(ctx_, "w1", bad).ok());
  // A file where the folder of copies should be.
  std::filesystem::create_directories(t_.dir() + "/state");
  // A regular file at this path makes creating the folder fail for every user, root included,
  // which a permission bit would not.
  testsupport::WriteFile(t_.dir() + "/state/layouts", "");
  auto got = layouts().Get(ctx_, "w1");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().message().starts_with("keep unreadable layout of workspace w1: ")) << got.error();
  // The stored text is the only copy left, so the load must fail and not overwrite it. Nothing is
  // cached either, as the empty snapshot below shows.
  EXPECT_EQ(Stored("w1"), bad);
  EXPECT_TRUE(Published().empty());
  EXPECT_TRUE(layouts().Snapshot({"w1"}).empty());
}

TEST_F(LayoutsTest, InvalidStoredLayoutIsCopiedAsideToo) {
  // Decodes as JSON but breaks a rule: a ratio outside 0.1..0.9.
  const std::string bad =
      R"({"schema":1,"root":{"split":{"direction":1,"ratio":1.5,"first":{"pane":{"id":"a","tabs":[{"id":"t1",)"
      R"("sessionId":"s1"}],"selectedTab":"t1"}},"second":{"pane":{"id":"b","tabs":[{"id":"t2","sessionId":"s2"}],)"
      R"("selectedTab":"t2"}}}},"focusedPane":"a"})";
  // No session is created here, so s1 and s2 in the text are unknown and the rebuild has nothing
  // to give a tab.
  ASSERT_TRUE(st().Layouts().SetLayout(ctx_, "w1", bad).ok());
  auto got = layouts().Get(ctx_, "w1");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(Text(got->layout), R"({"schema":1})");
  // Unlike a workspace that never had a layout, the empty one is stored here, because it has to
  // replace the unreadable text.
  EXPECT_EQ(Stored("w1"), R"({"schema":1})");
  size_t copies = 0;
  for (const auto& e : std::filesystem::directory_iterator(t_.dir() + "/state/layouts")) {
    EXPECT_EQ(testsupport::ReadFile(e.path().string()), bad);
    ++copies;
  }
  EXPECT_EQ(copies, 1u);
}

TEST_F(LayoutsTest, NewerSchemaIsServedReadOnlyAndNeverRewritten) {
  AddSession("s1", "w1");
  const std::string newer = R"({"schema":2,"root":{"grid":[1,2]},"focusedPane":"x"})";
  ASSERT_TRUE(st().Layouts().SetLayout(ctx_, "w1", newer).ok());
  auto got = layouts().Get(ctx_, "w1");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got->read_only);
  EXPECT_EQ(got->raw, newer);
  EXPECT_EQ(got->layout.schema(), 2u);

  // The edit itself would succeed with a valid layout, so the refusal can only come from the
  // read-only check.
  auto changed = layouts().Change(ctx_, "w1", [](const v1::PaneLayout&) -> errs::Result<v1::PaneLayout> {
    return layout::Empty();
  });
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().message(), "the pane layout was written by a newer Corvane and is read-only");
  EXPECT_TRUE(errs::Is(changed.error(), ErrLayoutReadOnly));
  v1::LayoutPlacement nowhere;
  nowhere.set_pane_id("nope");
  EXPECT_TRUE(layouts().CheckPlacement(ctx_, "w1", &nowhere).ok());
  // These three return nothing, so the unchanged text and the absence of events below are the
  // evidence that they left the layout alone.
  layouts().Place(ctx_, "w1", "s1", nullptr);
  layouts().SessionClosed(ctx_, "w1", "s1");
  layouts().SessionRestored(ctx_, "w1", "s1", "s9");
  EXPECT_EQ(Stored("w1"), newer);
  EXPECT_TRUE(Published().empty());
  ASSERT_EQ(layouts().Snapshot({"w1"}).size(), 1u);
  EXPECT_EQ(layouts().Snapshot({"w1"})[0].pane_layout().schema(), 2u);
}

TEST_F(LayoutsTest, TabsOfUnknownSessionsAreDroppedAtLoad) {
  AddSession("s1", "w1");
  ASSERT_TRUE(st().Layouts().SetLayout(ctx_, "w1", kTwoTabs).ok());
  auto got = layouts().Get(ctx_, "w1");
  ASSERT_TRUE(got.ok()) << got.error();
  // Only s1 exists, so the load drops t2 and, as for any repair, stores and publishes the result.
  EXPECT_EQ(layout::Sessions(got->layout), std::vector<std::string>{"s1"});
  EXPECT_EQ(Stored("w1"), Text(got->layout));
  EXPECT_EQ(Published().size(), 1u);
}

TEST_F(LayoutsTest, ChangesCheckSessionsAndSkipNoOps) {
  AddSession("s1", "w1");
  AddSession("s2", "w1");
  AddSession("other", "w2");
  ASSERT_TRUE(st().Layouts().SetLayout(ctx_, "w1", kTwoTabs).ok());
  ASSERT_TRUE(layouts().Get(ctx_, "w1").ok());
  EXPECT_TRUE(Published().empty());  // nothing was repaired

  auto edit = [&](const std::string& json) {
    v1::LayoutEdit e;
    EXPECT_TRUE(protojson::Unmarshal(json, &e).ok()) << json;
    return layouts().Change(ctx_, "w1", [e](const v1::PaneLayout& l) {
      // A constant id is enough because no edit accepted in this test adds a tab.
      return layout::Apply(l, e, [] { return std::string("fresh"); });
    });
  };
  struct Case {
    const char* edit;
    std::string want;
  };
  // The first two pass through the edit, which sees only the layout, and are refused by Change's
  // check against the store. A session of another workspace and one that does not exist get the
  // same wording. The third is refused by the edit itself.
  const Case refused[] = {
      {R"({"newTab":{"sessionId":"other"}})", R"(layout: invalid: session "other" is not in this workspace)"},
      {R"({"newTab":{"sessionId":"ghost"}})", R"(layout: invalid: session "ghost" is not in this workspace)"},
      {R"({"closeTab":{"tabId":"t9"}})", R"(layout: invalid: tab "t9" is not in the layout)"},
  };
  for (const Case& c : refused) {
    auto got = edit(c.edit);
    ASSERT_FALSE(got.ok()) << c.edit;
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_TRUE(errs::Is(got.error(), layout::ErrInvalid));
  }
  EXPECT_EQ(Stored("w1"), kTwoTabs);

  // Selecting the tab already selected changes nothing: nothing published.
  auto same = edit(R"({"selectTab":{"tabId":"t1"}})");
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_TRUE(Published().empty());

  auto closed = edit(R"({"closeTab":{"tabId":"t1"}})");
  ASSERT_TRUE(closed.ok()) << closed.error();
  EXPECT_EQ(Stored("w1"), Text(*closed));
  auto events = Published();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Text(events[0].pane_layout()), Text(*closed));
  EXPECT_EQ(Text(layouts().Get(ctx_, "w1")->layout), Text(*closed));
}

TEST_F(LayoutsTest, PlaceFallsBackToTheDefaultPlace) {
  AddSession("s1", "w1");
  ASSERT_TRUE(st().Layouts().SetLayout(ctx_, "w1", R"({"schema":1,"root":{"pane":{"id":"p","tabs":[{"id":"t1","sessionId":"s1"}],)"
                                         R"("selectedTab":"t1"}},"focusedPane":"p"})")
                  .ok());
  AddSession("s2", "w1");  // created after the layout was stored
  v1::LayoutPlacement missing;
  missing.set_pane_id("nope");
  missing.set_split(v1::SPLIT_DIRECTION_HORIZONTAL);
  // This is the first use of w1, so it also loads the layout and gives s2 its tab. s3 must be
  // created after it, or the load would adopt s3 and Place would not be tested.
  EXPECT_EQ(layouts().CheckPlacement(ctx_, "w1", &missing).message(),
            R"(layout: invalid: pane "nope" is not in the layout)");
  // Loading adopted s2 already; a third session is placed at the default.
  AddSession("s3", "w1");
  layouts().Place(ctx_, "w1", "s3", &missing);
  auto got = layouts().Get(ctx_, "w1");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(layout::Sessions(got->layout), (std::vector<std::string>{"s1", "s2", "s3"}));
  // The refused placement asked for a split; a root that is still a single pane shows that no part
  // of it was applied.
  EXPECT_TRUE(got->layout.root().has_pane());
  EXPECT_EQ(Stored("w1"), Text(got->layout));
}

TEST_F(LayoutsTest, AWorkspaceOfManyTabsIsPlacedAndClosedAsASmallOne) {
  // Some 20 KB stored: the copy that each change edits spans many blocks
  // of its event's arena.
  constexpr int kTabs = 600;
  std::string tabs;
  for (int i = 1; i <= kTabs; ++i) {
    AddSession(fmt::format("s{}", i), "w1");
    tabs += fmt::format(R"({}{{"id":"t{}","sessionId":"s{}"}})", i > 1 ? "," : "", i, i);
  }
  ASSERT_TRUE(st().Layouts()
                  .SetLayout(ctx_, "w1",
                             R"({"schema":1,"root":{"pane":{"id":"p","tabs":[)" + tabs +
                                 R"(],"selectedTab":"t1"}},"focusedPane":"p"})")
                  .ok());
  // Loaded before snew exists, so that its tab comes from Place and not from the repair.
  ASSERT_TRUE(layouts().Get(ctx_, "w1").ok());
  AddSession("snew", "w1");
  layouts().Place(ctx_, "w1", "snew", nullptr);
  layouts().SessionClosed(ctx_, "w1", "s1");
  auto got = layouts().Get(ctx_, "w1");
  ASSERT_TRUE(got.ok());
  std::vector<std::string> want;
  for (int i = 2; i <= kTabs; ++i) want.push_back(fmt::format("s{}", i));
  want.push_back("snew");
  EXPECT_EQ(layout::Sessions(got->layout), want);
  // One tab added and one closed leaves 600, so index 599 is snew's tab. The selection has moved
  // there from t1 and stays there when s1 is closed.
  EXPECT_EQ(got->layout.root().pane().selected_tab(), got->layout.root().pane().tabs(kTabs - 1).id());
  // An errs::Error converts to true when it holds an error, so false means the layout is valid.
  EXPECT_FALSE(layout::Validate(got->layout));
  EXPECT_EQ(Stored("w1"), Text(got->layout));
  std::vector<v1::WorkspaceLayout> events = Published();
  ASSERT_EQ(events.size(), 2u);
  // The first event still ends with snew's tab as Place left it, and the second matches the final
  // stored text: one event for each change.
  EXPECT_EQ(layout::Sessions(events[0].pane_layout()).back(), "snew");
  EXPECT_EQ(Text(events[1].pane_layout()), Stored("w1"));

  // A tab for a session of another workspace is refused there as well.
  AddSession("other", "w2");
  // Place only logs the refusal. Cache and store must still agree afterwards, which would fail if
  // the refused edit had reached the cached layout.
  layouts().Place(ctx_, "w1", "other", nullptr);
  EXPECT_EQ(Text(layouts().Get(ctx_, "w1")->layout), Stored("w1"));
  EXPECT_TRUE(Published().empty());
}

TEST_F(LayoutsTest, CloseAndRestoreHooks) {
  AddSession("s1", "w1");
  AddSession("s2", "w1");
  ASSERT_TRUE(st().Layouts().SetLayout(ctx_, "w1", kTwoTabs).ok());
  AddSession("s3", "w1");
  // The first call on w1 loads it, and that load gives s3 its tab before s2's is removed; hence
  // s1, s3 below.
  layouts().SessionClosed(ctx_, "w1", "s2");
  layouts().SessionClosed(ctx_, "w1", "never-placed");
  layouts().SessionClosed(ctx_, "gone", "s1");  // an unknown workspace is ignored
  auto got = layouts().Get(ctx_, "w1");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(layout::Sessions(got->layout), (std::vector<std::string>{"s1", "s3"}));

  AddSession("s4", "w1");
  layouts().SessionRestored(ctx_, "w1", "s1", "s4");
  got = layouts().Get(ctx_, "w1");
  EXPECT_EQ(layout::Sessions(got->layout), (std::vector<std::string>{"s4", "s3"}));
  // Restoring puts the new session into the old one's tab: s4 takes the first position and the tab
  // keeps its id t1.
  EXPECT_EQ(got->layout.root().pane().tabs(0).id(), "t1");

  // The old session had no tab: the new one gets a tab of its own.
  AddSession("s5", "w1");
  layouts().SessionRestored(ctx_, "w1", "s2", "s5");
  got = layouts().Get(ctx_, "w1");
  EXPECT_EQ(layout::Sessions(got->layout), (std::vector<std::string>{"s4", "s3", "s5"}));
  EXPECT_EQ(Stored("w1"), Text(got->layout));
}

TEST_F(LayoutsTest, LoadAllSnapshotAndForget) {
  AddSession("s1", "w1");
  AddSession("s2", "w2");
  layouts().LoadAll(ctx_);
  // Asked for in an order other than the workspaces' own, to show that the result follows the
  // argument; w3 has no cached layout and is skipped, leaving two.
  std::vector<v1::WorkspaceLayout> snap = layouts().Snapshot({"w2", "w1", "w3"});
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[0].workspace_id(), "w2");
  EXPECT_EQ(layout::Sessions(snap[0].pane_layout()), std::vector<std::string>{"s2"});
  EXPECT_EQ(snap[1].workspace_id(), "w1");

  // A new subscriber's snapshot carries them, in workspace order.
  v1::Snapshot whole;
  ASSERT_TRUE(t_.s.Snapshot(ctx_, &whole).ok());
  ASSERT_EQ(whole.layouts_size(), 2);
  EXPECT_EQ(whole.layouts(0).workspace_id(), "w1");
  EXPECT_EQ(whole.layouts(1).workspace_id(), "w2");

  layouts().Forget("w1");
  // Forget touches the cache alone here: w1 is still in the store, yet only w2 is left in the
  // snapshot.
  EXPECT_EQ(layouts().Snapshot({"w1", "w2"}).size(), 1u);
}

}  // namespace
}  // namespace corvane::daemon
