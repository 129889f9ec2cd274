// The workspace page: with a mirror fed by hand and the recording commands,
// which edits and shell requests each gesture sends, the first-shell and
// empty-page rules, trees kept across switches, the focus edits from an
// offscreen window; against orvikd, a workspace's first shell, new tabs and
// splits coming back as layouts the page shows.
#include "app/Corvane/Panes/workspace_page_controller.h"

#include <google/protobuf/util/message_differencer.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <map>
#include <memory>

#include "app/Corvane/Panes/session_surface.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/layout_fixture.h"
#include "app/Corvane/State/layout_query.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "app/OrvikClient/Sources/fake_pause_clock.h"
#include "app/OrvikClient/Tests/test_home.h"
#include "app/Vitrel/Core/config_layers.h"
#include "app/Vitrel/Sources/terminal_app.h"

using namespace corvane::panes;
using namespace corvane::state::testing;
using corvane::shortcuts::ShortcutId;
using corvane::state::DaemonState;
using corvane::state::RecordingCommands;
namespace v1 = corvane::v1;
namespace errs = corvane::errs;

namespace {

// Upper bound for each wait in RealDaemon, one minute. The waits return as soon as their condition
// holds, so a large value costs time only when a test is going to fail.
constexpr int kWaitMs = 60000;

// The name is the id. Ready is the default because it is the status in which an empty workspace
// gets its automatic shell; a test that wants no such request feeds a layout or a running session,
// or passes another status.
v1::Workspace Ws(const std::string& id, v1::WorkspaceStatus status = v1::WORKSPACE_STATUS_READY) {
  v1::Workspace w;
  w.set_id(id);
  w.set_name(id);
  w.set_status(status);
  w.set_path("/tmp");
  return w;
}

// Idle by default, which AliveSession counts as alive. The session does not appear on the page by
// itself: a tab exists only once a layout names the session.
v1::Session Sess(const std::string& id, const std::string& workspace,
                 v1::SessionStatus status = v1::SESSION_STATUS_IDLE) {
  v1::Session s;
  s.set_id(id);
  s.set_workspace_id(workspace);
  s.set_status(status);
  s.set_role(v1::SESSION_ROLE_SHELL);
  return s;
}

// The newest session of the workspace that has not ended.
std::optional<std::string> AliveSession(const std::string& workspace, const DaemonState& state) {
  std::vector<v1::Session> sessions = state.SessionsIn(workspace);
  // Walks from the back, so the answer is the newest session only as long as SessionsIn lists them
  // oldest first.
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    // Only the two ended statuses are ruled out; a session with any other status, one unknown here
    // included, counts as alive.
    if (it->status() != v1::SESSION_STATUS_EXITED && it->status() != v1::SESSION_STATUS_LOST) return it->id();
  }
  return std::nullopt;
}

// Surfaces are focusable plain widgets; the rig counts how many it made.
struct Rig {
  DaemonState state{std::chrono::system_clock::now()};
  RecordingCommands fake;
  corvane::orvikclient::FakePauseClock clock;
  int surfaces_made = 0;
  int views_changed = 0;
  // Tab ids in the order the page started their close flows. The promise of close_flows[i] is
  // closes[i], so a test ends one particular flow by its index.
  std::vector<std::string> close_flows;
  std::vector<std::shared_ptr<QPromise<void>>> closes;
  std::vector<std::pair<std::string, std::string>> errors;
  std::vector<std::pair<std::string, size_t>> dropped;  // session, items
  // One promise for each entry of dropped, at the same index. A drop stays pending until the test
  // adds a result and finishes its promise.
  std::vector<std::shared_ptr<QPromise<errs::Result<std::vector<std::string>>>>> drops;
  // Declared after everything its callbacks touch. Members are destroyed in reverse order, so the
  // page goes before the mirror, the recorder, the clock and the pending promises, and none of its
  // callbacks can reach a dead member.
  std::unique_ptr<WorkspacePageController> page;

  // The whole state the daemon would report, built up over a test. A test changes it in place and
  // calls Feed again; what was taken out of it is then gone from the mirror too.
  v1::Snapshot snapshot;

  Rig() {
    PageCommands commands;
    // The commands and seams capture this, so a Rig has to stay at the address where it was built;
    // the tests keep it as a local.
    commands.create_shell = [this](const std::string& w, std::optional<v1::LayoutPlacement> p,
                                   std::optional<corvane::state::PaneGrid> g, std::optional<std::string> cwd) {
      return fake.CreateShell(w, std::move(p), g, std::move(cwd));
    };
    commands.edit = [this](const std::string& w, v1::LayoutEdit e) { return fake.Edit(w, std::move(e)); };
    commands.restore = [this](const std::string& s) { return fake.Restore(s); };
    commands.put_attachment = [this](const std::string& s, const std::string& n, const std::string& d, bool p) {
      return fake.PutAttachment(s, n, d, p);
    };
    PageSeams seams;
    seams.session_to_show = AliveSession;
    // The returned future stays open until the test finishes the promise, which is what lets a
    // test ask for a second close while the first is still running.
    seams.close_tab = [this](const v1::TabItem& tab, const std::string&) {
      close_flows.push_back(tab.id());
      auto promise = std::make_shared<QPromise<void>>();
      // QPromise wants start before results or finish: futures rely on it to know that the work
      // has begun.
      promise->start();
      closes.push_back(promise);
      return promise->future();
    };
    seams.show_error = [this](const std::string& m, const std::string& d) { errors.emplace_back(m, d); };
    // Records the session and the number of items but never calls the paste function, so these
    // tests cover what the page does around a drop, not the text that reaches the terminal.
    seams.drop = [this](std::vector<corvane::vitrel::DropItem> items, const std::string& session,
                        std::function<void(const std::string&)>) {
      dropped.emplace_back(session, items.size());
      auto promise = std::make_shared<QPromise<errs::Result<std::vector<std::string>>>>();
      promise->start();
      drops.push_back(promise);
      return promise->future();
    };
    page = std::make_unique<WorkspacePageController>(
        &state, commands,
        [this](const std::string&, const std::string& tab, const std::string& session, QRect, SurfaceActions) {
          ++surfaces_made;
          // A lost session gets a real SessionSurface with a dead pane and no terminal. Any other
          // session, one missing from the mirror included, gets a plain widget. Tests that need a
          // SessionSurface therefore add their session as lost before the page builds the tree.
          auto found = state.sessions().find(session);
          if (found != state.sessions().end() && found->second.status() == v1::SESSION_STATUS_LOST) {
            // The policy is read once, when the surface is made. Later changes of the setting have
            // to come through the page, which ResumeAndDeadPanes checks.
            auto dead = std::make_unique<corvane::state::DeadPaneModel>(found->second,
                                                                        corvane::state::RestorePolicy(state), &clock);
            return SurfaceHandle{new SessionSurface(tab, session, nullptr, std::move(dead)), nullptr};
          }
          auto* w = new QWidget;
          w->setObjectName(QString::fromStdString(tab));
          w->setFocusPolicy(Qt::StrongFocus);
          return SurfaceHandle{w, nullptr};
        },
        nullptr, seams);
    page->resize(800, 600);
    // Set after construction, so nothing the constructor does is counted. Tests compare with an
    // earlier reading rather than with a fixed number.
    page->on_view_change = [this] { ++views_changed; };
  }

  void AddWorkspace(const v1::Workspace& w) { *snapshot.add_workspaces() = w; }
  void AddSession(const v1::Session& s) { *snapshot.add_sessions() = s; }
  void SetLayout(const std::string& workspace, const v1::PaneLayout& layout) {
    // Replaces the entry of a workspace that already has one, so the snapshot holds at most one
    // layout per workspace however often a test calls this.
    for (auto& l : *snapshot.mutable_layouts()) {
      if (l.workspace_id() == workspace) {
        *l.mutable_pane_layout() = layout;
        return;
      }
    }
    auto* l = snapshot.add_layouts();
    l->set_workspace_id(workspace);
    *l->mutable_pane_layout() = layout;
  }
  // w1 with that layout, on the page.
  void ShowOne(const v1::PaneLayout& layout) {
    // The layout is fed before Show, so the page finds panes and asks for no automatic shell; a
    // test starts with no recorded calls. Sessions are not added here: those named by the layout
    // are unknown to the mirror unless the test added them first.
    AddWorkspace(Ws("w1"));
    SetLayout("w1", layout);
    Feed();
    page->Show("w1", std::nullopt, false);
  }
  // The mirror takes the snapshot and the page its queued pass.
  void Feed() {
    state.Apply(corvane::orvikclient::StreamUpdate::Snapshot(snapshot));
    // The page does not react to the mirror on the spot but in a pass queued on the event loop.
    // Without running the loop here, the checks that follow would see the page as it was before
    // the update.
    QCoreApplication::processEvents();
  }
  size_t Count(const std::string& name) const {
    size_t n = 0;
    for (const auto& c : fake.calls()) n += c.name == name;
    return n;
  }
  // The index counts every recorded call, shell requests and restores too, not edits alone. If the
  // call at that index is not an edit, any_cast throws and the test fails.
  v1::LayoutEdit EditAt(size_t index) const { return std::any_cast<v1::LayoutEdit>(fake.calls()[index].request); }
};

// The text given here comes back after the colon in the page's messages and log lines: Failed("no
// pty") shows as "Could not start a shell: no pty".
errs::Error Failed(const std::string& text) {
  return corvane::state::DaemonError{corvane::state::DaemonError::Kind::kFailed, text}.ToError();
}

// Two panes side by side: A holds t1 (s1) and t2 (s2), B holds t3 (s3).
v1::PaneLayout TwoPanes(const std::string& focused = "A") {
  // Only t1 has a title, "one", which the rename test relies on. The argument moves the focus and
  // nothing else, so TwoPanes("B") can stand for the daemon's answer to a focus edit.
  return L(S(P("A", {{"t1", "s1", "one"}, {"t2", "s2"}}, "t1"), P("B", {{"t3", "s3"}}, "t3")), focused);
}

}  // namespace

// Every test builds its own Rig or its own mirror, so no tree, recorded call or setting carries
// over from one test or data row to the next.
class WorkspacePageControllerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Unknown or no workspace: the placeholder; the tree of the workspace
  // left stays, and coming back to it makes no surface anew.
  void ShowKeepsTrees() {
    Rig rig;
    rig.AddWorkspace(Ws("w1"));
    rig.AddWorkspace(Ws("w2"));
    for (const char* s : {"s1", "s2", "s3"}) rig.AddSession(Sess(s, "w1"));
    rig.AddSession(Sess("s9", "w2"));
    rig.SetLayout("w1", TwoPanes());
    // Both workspaces have panes before either is shown, so neither gets an automatic shell; the
    // check for no calls at the end depends on that.
    rig.SetLayout("w2", L(P("C", {{"t9", "s9"}}, "t9"), "C"));
    rig.Feed();

    rig.page->Show("w1", std::nullopt, false);
    QCOMPARE(rig.page->current(), std::optional<std::string>("w1"));
    QVERIFY(rig.page->placeholder()->isHidden());
    // One surface for each of t1, t2 and t3: a tab that is not selected in its pane gets its
    // surface as well. None for t9 yet, since w2 has not been shown and has no tree.
    QCOMPARE(rig.surfaces_made, 3);
    PaneTreeView* w1 = rig.page->Tree("w1");

    int changed = rig.views_changed;
    // Asks for the focus on purpose: an id the mirror lacks must end on the placeholder all the
    // same.
    rig.page->Show("nowhere", std::nullopt, true);
    QCOMPARE(rig.page->current(), std::nullopt);
    QVERIFY(!rig.page->placeholder()->isHidden());
    QVERIFY(rig.page->empty_page()->isHidden());
    QVERIFY(rig.views_changed > changed);
    QCOMPARE(rig.page->Tree("w1"), w1);
    QVERIFY(w1->isHidden());

    rig.page->Show("w2", std::nullopt, false);
    rig.page->Show("w1", std::nullopt, false);
    // The three of w1 plus one for t9 when w2 was first shown. Going back to w1 added none, so its
    // terminals would have stayed attached.
    QCOMPARE(rig.surfaces_made, 4);
    QCOMPARE(rig.page->Tree("w1"), w1);
    QVERIFY(!w1->isHidden());
    QVERIFY(rig.page->Tree("w2")->isHidden());

    // Layouts reach the hidden tree too.
    rig.SetLayout("w2", L(P("C", {{"t9", "s9", "renamed"}}, "t9"), "C"));
    rig.Feed();
    QCOMPARE(rig.page->Tree("w2")->layout()->root().pane().tabs(0).title(), "renamed");

    // The workspace leaves the mirror: its tree is dropped.
    rig.snapshot.mutable_workspaces()->RemoveLast();
    // w2 was added last, so it is the one removed. Its layout and its session stay in the
    // snapshot: the missing workspace alone is enough for the page to drop the tree.
    rig.Feed();
    QCOMPARE(rig.page->Tree("w2"), nullptr);
    QCOMPARE(rig.fake.calls().size(), 0u);
  }

  void FirstShellRules_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("archived");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("panes");
    // The number of requests expected after every trigger in the test has fired, not after the
    // first one.
    QTest::addColumn<int>("shells");
    QTest::newRow("empty and ready") << int(v1::WORKSPACE_STATUS_READY) << false << false << false << 1;
    QTest::newRow("setting up") << int(v1::WORKSPACE_STATUS_SETTING_UP) << false << false << false << 0;
    QTest::newRow("archived") << int(v1::WORKSPACE_STATUS_READY) << true << false << false << 0;
    QTest::newRow("a session runs") << int(v1::WORKSPACE_STATUS_READY) << false << true << false << 0;
    // The pane in this row holds a session that has exited. Nothing is running, yet the pane alone
    // is enough to hold the shell back.
    QTest::newRow("has panes") << int(v1::WORKSPACE_STATUS_READY) << false << false << true << 0;
  }
  // At most one automatic shell, and none where one would be wrong; it is
  // asked without focus, placement or grid.
  void FirstShellRules() {
    QFETCH(int, status);
    QFETCH(bool, archived);
    QFETCH(bool, running);
    QFETCH(bool, panes);
    QFETCH(int, shells);
    Rig rig;
    v1::Workspace w = Ws("w1", v1::WorkspaceStatus(status));
    if (archived) w.mutable_archived_at()->set_seconds(5);
    rig.AddWorkspace(w);
    // Present in every row, the first included, where a shell is still expected: a session that
    // has ended does not count as running.
    rig.AddSession(Sess("s0", "w1", v1::SESSION_STATUS_EXITED));
    if (running) rig.AddSession(Sess("s1", "w1"));
    if (panes) rig.SetLayout("w1", L(P("A", {{"t0", "s0"}}, "t0"), "A"));
    rig.Feed();
    rig.page->Show("w1", std::nullopt, false);
    // Gives the page further chances to ask: first a state pass, then a second Show with focus.
    // The first request is never answered, so a correct page still has exactly one on record.
    rig.Feed();
    rig.page->Show("w1", std::nullopt, true);
    QCOMPARE(rig.Count("CreateShell"), size_t(shells));
    if (shells == 1) {
      // The arguments are the workspace, the grid and the session whose directory to use. The
      // request field carries the placement, and an empty one means none was given.
      QCOMPARE(rig.fake.calls()[0].args, (std::vector<std::string>{"w1", "<none>", "<none>"}));
      QVERIFY(!rig.fake.calls()[0].request.has_value());
    }
  }

  // Disconnected: no shell until the connection comes back. A workspace
  // seen setting up never gets one, also once it is ready.
  void FirstShellWaits() {
    Rig rig;
    rig.AddWorkspace(Ws("w1"));
    rig.AddWorkspace(Ws("w2", v1::WORKSPACE_STATUS_SETTING_UP));
    rig.Feed();
    // Applied straight to the mirror after the first feed, so the page is shown a workspace that
    // is known, ready and empty but cannot be reached at that moment.
    rig.state.Apply(corvane::orvikclient::StreamUpdate::Disconnected());
    rig.page->Show("w1", std::nullopt, false);
    QCoreApplication::processEvents();
    QCOMPARE(rig.Count("CreateShell"), 0u);
    // Reconnecting is enough to trigger the held-back request; no new snapshot is fed in between.
    rig.state.Apply(corvane::orvikclient::StreamUpdate::Reconnected());
    QCoreApplication::processEvents();
    QCOMPARE(rig.Count("CreateShell"), 1u);

    rig.page->Show("w2", std::nullopt, false);
    QCOMPARE(rig.page->empty_message()->text(), QStringLiteral("Setting up…"));
    QVERIFY(rig.page->empty_button()->isHidden());
    rig.snapshot.mutable_workspaces(1)->set_status(v1::WORKSPACE_STATUS_READY);
    rig.Feed();
    // Still the one request made for w1. Becoming ready did not add one for w2, although w2 is now
    // on the page, empty and connected.
    QCOMPARE(rig.Count("CreateShell"), 1u);
    QCOMPARE(rig.page->empty_message()->text(), QStringLiteral("No sessions"));
  }

  // The empty page follows the request: starting, then the failure's text
  // with the button (no sheet); with panes a failure is a sheet instead.
  void EmptyPageAndFailures() {
    Rig rig;
    rig.AddWorkspace(Ws("w1"));
    rig.Feed();
    rig.page->Show("w1", std::nullopt, false);
    QCOMPARE(rig.page->empty_message()->text(), QStringLiteral("Starting a shell…"));
    QVERIFY(rig.page->empty_button()->isHidden());
    // The automatic request is still open, so the button's action is dropped instead of queued;
    // the count below stays at one.
    rig.page->NewShellPressed();
    QCOMPARE(rig.Count("CreateShell"), 1u);
    // The number is the index of the recorded call. The page handles the reply while Fail runs, so
    // the text can be checked right away without running the event loop.
    QVERIFY(rig.fake.Fail(0, Failed("no pty")));
    QCOMPARE(rig.page->empty_message()->text(), QStringLiteral("Could not start a shell: no pty"));
    QCOMPARE(rig.page->empty_message()->textFormat(), Qt::PlainText);  // the daemon's words
    QVERIFY(!rig.page->empty_button()->isHidden());
    QVERIFY(rig.errors.empty());

    // The failure has closed the first request, so the button may ask again, and the new request
    // replaces the error text with the starting message.
    rig.page->empty_button()->click();
    QCOMPARE(rig.Count("CreateShell"), 2u);
    QCOMPARE(rig.page->empty_message()->text(), QStringLiteral("Starting a shell…"));
    // The layout arrives before the reply to the request, which can happen with the daemon too.
    // The empty page goes because the workspace has panes, not because the request was answered.
    rig.AddSession(Sess("s1", "w1"));
    rig.SetLayout("w1", L(P("A", {{"t1", "s1"}}, "t1"), "A"));
    rig.Feed();
    QVERIFY(rig.page->empty_page()->isHidden());
    // Ends the request for this workspace. While it were open, the new tab asked for next would be
    // dropped and there would be no call 2 to fail.
    QVERIFY(rig.fake.Answer(1, std::string("s1")));

    rig.page->Perform(ShortcutId::kNewShellTab);
    // The error text carries a raw escape character. The detail handed to the sheet must not
    // contain it, since the text comes from outside the app and is shown to the user.
    QVERIFY(rig.fake.Fail(2, Failed("line one\x1b[0m")));
    QCOMPARE(rig.errors.size(), 1u);
    QCOMPARE(rig.errors[0].first, "Could not start a shell");
    QVERIFY2(rig.errors[0].second.find('\x1b') == std::string::npos, rig.errors[0].second.c_str());
    QVERIFY(rig.page->empty_page()->isHidden());
  }

  // New tabs and splits become one shell request each with the placement,
  // cwd from the pane's selected tab; a second request while one is in
  // flight is dropped.
  void NewShellRequests() {
    Rig rig;
    rig.ShowOne(TwoPanes("B"));
    PaneTreeView* tree = rig.page->Tree("w1");

    // B has the focus, but a pane's menu acts on its own pane: the placement names A and the
    // directory comes from s1, the session of A's selected tab.
    tree->on_layout("A", ShortcutId::kSplitDown);
    tree->on_new_shell("A");
    // This one is aimed at B and is dropped as well: an open request blocks the whole workspace,
    // not just the pane it came from.
    rig.page->Perform(ShortcutId::kNewShellTab);
    QCOMPARE(rig.fake.calls().size(), 1u);
    const auto& split = rig.fake.calls()[0];
    QCOMPARE(split.name, "CreateShell");
    QCOMPARE(split.args, (std::vector<std::string>{"w1", "<none>", "s1"}));
    auto placement = std::any_cast<v1::LayoutPlacement>(split.request);
    QCOMPARE(placement.pane_id(), "A");
    QCOMPARE(placement.split(), v1::SPLIT_DIRECTION_VERTICAL);
    // Not before means that the new pane goes after A, below it in this vertical split.
    // KeyBindings covers the opposite case.
    QVERIFY(!placement.before());
    QVERIFY(rig.fake.Answer(0, std::string("s4")));

    // The shortcut acts on the focused pane, B.
    rig.page->Perform(ShortcutId::kNewShellTab);
    QCOMPARE(rig.fake.calls()[1].args, (std::vector<std::string>{"w1", "<none>", "s3"}));
    placement = std::any_cast<v1::LayoutPlacement>(rig.fake.calls()[1].request);
    QCOMPARE(placement.pane_id(), "B");
    // A placement with a pane and no split direction asks for a new tab in that pane.
    QCOMPARE(placement.split(), v1::SPLIT_DIRECTION_UNSPECIFIED);
  }

  // The tree's gestures as edits, one call each, with the workspace.
  void GesturesBecomeEdits() {
    Rig rig;
    rig.ShowOne(TwoPanes());
    PaneTreeView* tree = rig.page->Tree("w1");
    tree->on_select_tab("t2");
    tree->on_move_tab("t2", "B", 0);
    // The path goes out as given, one step per level from the root. This layout has a single
    // split, so {1, 0} names nothing in it; the page forwards the path without checking it against
    // the tree.
    tree->on_resize({1, 0}, 0.25);
    tree->on_layout("A", ShortcutId::kEqualize);
    tree->on_layout("A", ShortcutId::kToggleZoom);
    // None of the calls has been answered, yet all five are out: edits from separate gestures do
    // not wait for each other, unlike shell requests or the edits within one Send.
    QCOMPARE(rig.fake.calls().size(), 5u);
    for (const auto& c : rig.fake.calls()) QCOMPARE(c.args[0], "w1");
    QCOMPARE(rig.EditAt(0).select_tab().tab_id(), "t2");
    QCOMPARE(rig.EditAt(1).move_tab().pane_id(), "B");
    QCOMPARE(rig.EditAt(1).move_tab().index(), 0u);
    QCOMPARE(rig.EditAt(2).resize().path_size(), 2);
    QCOMPARE(rig.EditAt(2).resize().path(0), 1u);
    QCOMPARE(rig.EditAt(2).resize().ratio(), 0.25);
    QVERIFY(rig.EditAt(3).has_equalize());
    // A is focused: the zoom goes alone.
    QVERIFY(rig.EditAt(4).has_toggle_zoom());
  }

  // Zooming another pane focuses it first and zooms only after the daemon
  // took the focus; a failure stops the pair.
  void EditsInOrderStopAtFailure() {
    Rig rig;
    rig.ShowOne(TwoPanes());
    PaneTreeView* tree = rig.page->Tree("w1");

    tree->on_layout("B", ShortcutId::kToggleZoom);
    QCOMPARE(rig.fake.calls().size(), 1u);
    QCOMPARE(rig.EditAt(0).focus_pane().pane_id(), "B");
    // The zoom is held back until this reply. It then goes out while Answer runs, so the second
    // call can be checked at once.
    QVERIFY(rig.fake.Answer(0));
    QCOMPARE(rig.fake.calls().size(), 2u);
    QVERIFY(rig.EditAt(1).has_toggle_zoom());

    // No layout was fed after the first pair, so the mirror still has A focused and the same
    // gesture again needs a focus edit before the zoom.
    tree->on_layout("B", ShortcutId::kToggleZoom);
    QCOMPARE(rig.fake.calls().size(), 3u);
    // Has to be set up before the line is logged. QTest also fails the test if the message never
    // appears, so this checks the log line as well as keeping the output quiet.
    QTest::ignoreMessage(QtCriticalMsg, "edit layout of w1: unreachable");
    QVERIFY(rig.fake.Fail(2, Failed("unreachable")));
    QCOMPARE(rig.fake.calls().size(), 3u);
    // A failed layout edit is logged and nothing more; the user sees no sheet, in contrast to a
    // failed rename.
    QVERIFY(rig.errors.empty());
  }

  void RenameSendsChangesOnly_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");  // "-": nothing
    // Trimmed, "one " becomes "one", the title t1 already has, so no edit goes out.
    QTest::newRow("own title with a blank") << "one "
                                            << "-";
    QTest::newRow("new title trimmed") << "\n two\t"
                                       << "two";
    // Trimmed, this leaves an empty title. That differs from "one", so it is sent, as an empty
    // title.
    QTest::newRow("blanks only") << "   "
                                 << "";
  }
  void RenameSendsChangesOnly() {
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    Rig rig;
    rig.ShowOne(TwoPanes());
    rig.page->Tree("w1")->on_rename_tab("t1", typed.toStdString());
    // A tab the layout does not have: nothing is sent, so the counts below come from t1 alone.
    rig.page->Rename("nope", "x", "w1");
    if (sent == "-") {
      QCOMPARE(rig.fake.calls().size(), 0u);
      return;
    }
    QCOMPARE(rig.fake.calls().size(), 1u);
    QCOMPARE(rig.EditAt(0).rename_tab().tab_id(), "t1");
    QCOMPARE(QString::fromStdString(rig.EditAt(0).rename_tab().title()), sent);
    // A rename that fails is both logged, here, and shown to the user, below.
    QTest::ignoreMessage(QtCriticalMsg, "rename tab t1: refused");
    QVERIFY(rig.fake.Fail(0, Failed("refused")));
    QCOMPARE(rig.errors.size(), 1u);
    QCOMPARE(rig.errors[0].first, "Could not rename the tab");
  }

  // One close flow per tab at a time; unknown tabs start none.
  void CloseOncePerTab() {
    Rig rig;
    rig.ShowOne(TwoPanes());
    QVERIFY(rig.page->CanCloseTab());
    rig.page->CloseFocusedTab();
    // The focused tab is t1, so this is a second close of the same tab while its flow is still
    // open, coming from the tree instead of the shortcut. The page has to recognise it by tab, not
    // by where it came from.
    rig.page->Tree("w1")->on_close_tab("t1");
    rig.page->CloseTab("t7", "w1");
    QCOMPARE(rig.close_flows, (std::vector<std::string>{"t1"}));
    rig.closes[0]->finish();
    // The tab is still in the layout, as if the user had cancelled the close. The page must have
    // forgotten the finished flow, or the tab could never be closed again.
    rig.page->CloseTab("t1", "w1");
    QCOMPARE(rig.close_flows, (std::vector<std::string>{"t1", "t1"}));

    rig.page->Show(std::nullopt, std::nullopt, false);
    QVERIFY(!rig.page->CanCloseTab());
  }

  // Selecting a session's tab: one select edit, none when it is the
  // focused tab already or has no tab.
  void SelectSession() {
    Rig rig;
    rig.ShowOne(TwoPanes());
    rig.page->Show("w1", "s1", true);
    rig.page->Show("w1", "s8", true);
    QCOMPARE(rig.fake.calls().size(), 0u);
    // t3 is already the selected tab of its pane, but B does not have the focus, so the edit is
    // still needed. One select edit does it; no separate focus edit is sent.
    rig.page->Show("w1", "s3", true);
    QCOMPARE(rig.fake.calls().size(), 1u);
    QCOMPARE(rig.EditAt(0).select_tab().tab_id(), "t3");
  }

  // Clicking into a terminal of another pane moves the daemon's focus
  // once; the page's own focus moves and the focused pane send nothing.
  void FocusEdits() {
    Rig rig;
    rig.AddWorkspace(Ws("w1"));
    rig.SetLayout("w1", TwoPanes());
    rig.Feed();
    rig.page->show();
    // Qt gives a focus widget only within an active window; without this wait focusWidget would be
    // null and the checks below would fail for the wrong reason.
    QVERIFY(QTest::qWaitForWindowActive(rig.page.get()));
    rig.page->Show("w1", std::nullopt, true);
    PaneTreeView* tree = rig.page->Tree("w1");
    QCOMPARE(QApplication::focusWidget(), tree->SurfaceForTab("t1"));
    QCOMPARE(rig.fake.calls().size(), 0u);

    tree->SurfaceForTab("t3")->setFocus(Qt::MouseFocusReason);
    // Back to A before the daemon has answered. The mirror still has A as the focused pane, so
    // this move has nothing to send and the count stays at one.
    tree->SurfaceForTab("t1")->setFocus(Qt::MouseFocusReason);
    QCOMPARE(rig.fake.calls().size(), 1u);
    QCOMPARE(rig.EditAt(0).focus_pane().pane_id(), "B");

    // The daemon's answer moves the focus to B's surface, without an echo.
    rig.SetLayout("w1", TwoPanes("B"));
    rig.Feed();
    // Here the page itself moves the keyboard, following the mirror. If that counted as a user's
    // move it would send another edit, and the page and the daemon could go on answering each
    // other.
    QCOMPARE(QApplication::focusWidget(), tree->SurfaceForTab("t3"));
    QCOMPARE(rig.fake.calls().size(), 1u);
    QVERIFY(rig.page->ResponderSurface());
    QCOMPARE(rig.page->ResponderSurface()->session, "s3");
    QVERIFY(rig.page->ResponderSurface()->is_selected_tab);

    rig.page->Show(std::nullopt, std::nullopt, false);
    QVERIFY(!rig.page->ResponderSurface());
  }

  // Alt alone shows the tab numbers; with Shift, on release and when the
  // page hides they go.
  void TabNumbers() {
    Rig rig;
    rig.AddWorkspace(Ws("w1"));
    rig.SetLayout("w1", TwoPanes());
    rig.Feed();
    rig.page->show();
    rig.page->Show("w1", std::nullopt, false);
    PaneTreeView* tree = rig.page->Tree("w1");
    // One event each, as the window system sends them; QTest's own would
    // add presses and releases of the modifiers.
    auto key = [&](QEvent::Type type, int code, Qt::KeyboardModifiers mods) {
      QKeyEvent event(type, code, mods);
      QApplication::sendEvent(rig.page.get(), &event);
    };
    // The press of a modifier does not list itself among the modifiers; Alt shows in the key code
    // alone, and the page has to add it.
    key(QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
    QVERIFY(tree->show_numbers());
    key(QEvent::KeyPress, Qt::Key_Shift, Qt::AltModifier);
    QVERIFY(!tree->show_numbers());
    // The release still lists Shift as held. The page has to take the released key out of the
    // modifiers, which leaves Alt alone and brings the numbers back.
    key(QEvent::KeyRelease, Qt::Key_Shift, Qt::AltModifier | Qt::ShiftModifier);
    QVERIFY(tree->show_numbers());
    // Choosing a tab by its number must not hide the numbers while Alt stays down.
    key(QEvent::KeyPress, Qt::Key_1, Qt::AltModifier);
    QVERIFY(tree->show_numbers());
    key(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
    QVERIFY(!tree->show_numbers());
    key(QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
    // Alt is still held here. Its release may go to another window and never reach the page, so
    // hiding has to clear the numbers itself or they would still be there on the next show.
    rig.page->hide();
    QVERIFY(!tree->show_numbers());
  }

  // A lost session's pane: resuming shows it restoring, a failure gives
  // its choices back with the sheet; a changed policy reaches it.
  void ResumeAndDeadPanes() {
    Rig rig;
    // Added before ShowOne, because the surface is chosen from the session's status at the time
    // the tree is built.
    rig.AddSession(Sess("s1", "w1", v1::SESSION_STATUS_LOST));
    rig.ShowOne(L(P("A", {{"t1", "s1"}}, "t1"), "A"));
    auto* surface = qobject_cast<SessionSurface*>(rig.page->Tree("w1")->SurfaceForTab("t1"));
    QVERIFY(surface && surface->dead());
    QCOMPARE(surface->dead()->policy(), corvane::state::DeadPanePolicy::kOnOpen);

    rig.page->Tree("w1")->on_resume_tab("t1");
    // The pane turns to restoring as soon as the request is made, before any reply, so its choices
    // cannot be used twice.
    QVERIFY(surface->dead()->restoring());
    QCOMPARE(rig.fake.calls().back().name, "Restore");
    QCOMPARE(rig.fake.calls().back().args[0], "s1");
    QTest::ignoreMessage(QtCriticalMsg, "restore session: gone");
    QVERIFY(rig.fake.Fail(rig.fake.calls().size() - 1, Failed("gone")));
    QVERIFY(!surface->dead()->restoring());
    QCOMPARE(rig.errors.size(), 1u);
    QCOMPARE(rig.errors[0].first, "Could not resume the session");

    v1::Setting* never = rig.snapshot.add_settings();
    never->set_key("restore_after_restart");
    never->set_value("never");
    rig.Feed();
    // Read through the surface pointer taken at the start: the page updates the existing dead pane
    // in place and does not make a new surface.
    QCOMPARE(surface->dead()->policy(), corvane::state::DeadPanePolicy::kNever);
    // With the setting gone from the snapshot the policy goes back to its default, the same one
    // the pane started with.
    rig.snapshot.clear_settings();
    rig.Feed();
    QCOMPARE(surface->dead()->policy(), corvane::state::DeadPanePolicy::kOnOpen);
  }

  // Two pasted images keep the bar up until both ended, whatever the end.
  void ImagePastes() {
    Rig rig;
    // Lost so that the factory makes a SessionSurface, the type AttachImage works on. The surface
    // has no terminal, so the path that comes back has nowhere to be pasted and only the count and
    // the errors are checked.
    rig.AddSession(Sess("s1", "w1", v1::SESSION_STATUS_LOST));
    rig.ShowOne(L(P("A", {{"t1", "s1"}}, "t1"), "A"));
    auto* surface = qobject_cast<SessionSurface*>(rig.page->Tree("w1")->SurfaceForTab("t1"));
    rig.page->AttachImage("png1", surface);
    rig.page->AttachImage("png2", surface);
    // Both uploads run at the same time; a count, not a flag, keeps the bar up until the last one
    // has ended.
    QCOMPARE(surface->attaching(), 2);
    // The session, the file name the page gives a pasted image, its bytes, and the flag that marks
    // a paste.
    QCOMPARE(rig.fake.calls()[0].args, (std::vector<std::string>{"s1", "clipboard.png", "png1", "true"}));
    QVERIFY(rig.fake.Answer(0, std::string("/tmp/a.png")));
    QCOMPARE(surface->attaching(), 1);
    QTest::ignoreMessage(QtCriticalMsg, "attach image to s1: full");
    QVERIFY(rig.fake.Fail(1, Failed("full")));
    QCOMPARE(surface->attaching(), 0);
    QCOMPARE(rig.errors.size(), 1u);
    QCOMPARE(rig.errors[0].first, "Could not attach the image");
  }

  // A drop keeps the bar up until it ended; each refused file gets an
  // alert of its own, in order; a failed drop one alert and a log line.
  void Drops() {
    Rig rig;
    rig.AddSession(Sess("s1", "w1", v1::SESSION_STATUS_LOST));
    rig.ShowOne(L(P("A", {{"t1", "s1"}}, "t1"), "A"));
    auto* surface = qobject_cast<SessionSurface*>(rig.page->Tree("w1")->SurfaceForTab("t1"));
    using corvane::vitrel::DropItem;
    // The page hands over every item, the two oversized ones included; it learns which files were
    // refused from the drop's result and not by checking them itself.
    rig.page->Drop({DropItem::Path("/tmp/a b"), DropItem::TooLarge("big.bin"), DropItem::TooLarge("huge.iso")},
                   surface);
    rig.page->Drop({DropItem::Text("hi")}, surface);
    QCOMPARE(rig.dropped, (std::vector<std::pair<std::string, size_t>>{{"s1", 3}, {"s1", 1}}));
    QCOMPARE(surface->attaching(), 2);
    // The drop as a whole succeeds although two files were refused. The names come back as its
    // value, and the page makes one alert out of each.
    rig.drops[0]->addResult(std::vector<std::string>{"big.bin", "huge.iso"});
    rig.drops[0]->finish();
    QCOMPARE(surface->attaching(), 1);
    QCOMPARE(rig.errors, (std::vector<std::pair<std::string, std::string>>{
                             {"Could not attach the file", "big.bin is larger than 16 MiB"},
                             {"Could not attach the file", "huge.iso is larger than 16 MiB"}}));
    QTest::ignoreMessage(QtCriticalMsg, "drop on s1: not connected to orvikd");
    // No text is given with this error, so the wording after the colon in the log comes from the
    // error's kind.
    rig.drops[1]->addResult(
        corvane::state::DaemonError{corvane::state::DaemonError::Kind::kNotConnected, {}}.ToError());
    rig.drops[1]->finish();
    QCOMPARE(surface->attaching(), 0);
    QCOMPARE(rig.errors.size(), 3u);
    QCOMPARE(rig.errors[2].first, "Could not attach the files");
  }

  // Key bindings act on the pane of the view they came from; a view of
  // another workspace's tree is not handled.
  void KeyBindings() {
    Rig rig;
    rig.AddWorkspace(Ws("w1"));
    rig.AddWorkspace(Ws("w2"));
    rig.SetLayout("w1", TwoPanes());
    rig.SetLayout("w2", L(P("C", {{"t9", "s9"}}, "t9"), "C"));
    rig.Feed();
    // w2 has to be shown once, since a tree is made the first time its workspace is on the page;
    // otherwise there would be no t9 surface to act as the foreign view.
    rig.page->Show("w2", std::nullopt, false);
    QWidget* foreign = rig.page->Tree("w2")->SurfaceForTab("t9");
    rig.page->Show("w1", std::nullopt, false);
    QWidget* t3 = rig.page->Tree("w1")->SurfaceForTab("t3");
    using corvane::vitrel::LayoutAction;
    LayoutAction close;
    close.kind = LayoutAction::Kind::kCloseTab;
    LayoutAction split;
    split.kind = LayoutAction::Kind::kNewSplit;
    split.side = corvane::vitrel::SplitSide::kLeft;
    QVERIFY(!rig.page->Perform(close, foreign));
    QVERIFY(rig.close_flows.empty());
    // The focus is on A, yet t3, in B, is closed: the pane is found from the view the key came
    // from, not from the layout's focus.
    QVERIFY(rig.page->Perform(close, t3));
    QCOMPARE(rig.close_flows, (std::vector<std::string>{"t3"}));
    QVERIFY(rig.page->Perform(split, t3));
    QCOMPARE(rig.fake.calls().size(), 1u);
    auto placement = std::any_cast<v1::LayoutPlacement>(rig.fake.calls()[0].request);
    QCOMPARE(placement.pane_id(), "B");
    QCOMPARE(placement.split(), v1::SPLIT_DIRECTION_HORIZONTAL);
    // A split to the left is a horizontal split with the new pane placed before B; a split to the
    // right would differ only in this flag.
    QVERIFY(placement.before());
  }

  // The grid of a new shell: the sample terminal's own, halved across a
  // split; where no terminal runs yet, estimated from the cell size last
  // measured over the whole page less one strip.
  void GridFromTerminals() {
    corvane::vitrel::TerminalApp::Options options;
    // Theme, bus and configuration are all replaced, so the cell size and with it the grid do not
    // depend on the settings of the desktop the test runs on.
    options.theme_enabled = false;
    options.bus = QDBusConnection(QStringLiteral("none"));
    options.load = [](const corvane::vitrel::LoadOptions&) -> errs::Result<corvane::vitrel::LoadedConfig> {
      return corvane::vitrel::LoadedConfig{corvane::vitrel::TerminalConfig{}, {}};
    };
    // Declared before the page, so it is destroyed after it: the terminal views hold a pointer to
    // the app for as long as they live.
    corvane::vitrel::TerminalApp app(std::move(options));
    DaemonState state{std::chrono::system_clock::now()};
    RecordingCommands fake;
    PageCommands commands;
    commands.create_shell = [&](const std::string& w, std::optional<v1::LayoutPlacement> p,
                                std::optional<corvane::state::PaneGrid> g, std::optional<std::string> cwd) {
      return fake.CreateShell(w, std::move(p), g, std::move(cwd));
    };
    PageSeams seams;
    seams.session_to_show = AliveSession;
    WorkspacePageController page(
        &state, commands,
        [&](const std::string&, const std::string& tab, const std::string& session, QRect frame, SurfaceActions) {
          // A real process in a real terminal, because only a running terminal reports a grid. cat
          // waits for input and so keeps it open for the whole test.
          auto* view = new corvane::vitrel::TerminalSurfaceView(
              &app, corvane::vitrel::TerminalLaunch{"/bin/sh", {"-c", "exec cat"}, {}, ""});
          auto* surface = new SessionSurface(tab, session, view, nullptr);
          surface->resize(frame.size());
          return SurfaceHandle{surface, [surface] { surface->Close(); }};
        },
        nullptr, seams);
    page.resize(1000, 630);
    page.show();
    v1::Snapshot snapshot;
    *snapshot.add_workspaces() = Ws("w1");
    *snapshot.add_workspaces() = Ws("w2");
    *snapshot.add_sessions() = Sess("s1", "w1");
    auto* layout = snapshot.add_layouts();
    layout->set_workspace_id("w1");
    *layout->mutable_pane_layout() = L(P("A", {{"t1", "s1"}}, "t1"), "A");
    state.Apply(corvane::orvikclient::StreamUpdate::Snapshot(snapshot));

    // Before any terminal reported, no grid.
    page.Show("w2", std::nullopt, false);
    // w2 is empty, so showing it asks for its automatic shell at once. That is call 0, and it is
    // left open until the last part of the test.
    QCOMPARE(fake.calls().size(), 1u);
    QCOMPARE(fake.calls()[0].args[1], "<none>");

    page.Show("w1", std::nullopt, false);
    auto* surface = qobject_cast<SessionSurface*>(page.Tree("w1")->SurfaceForTab("t1"));
    QVERIFY(surface && surface->terminal());
    corvane::vitrel::TerminalSurfaceView* terminal = surface->terminal();
    // The grid arrives some time after the view is shown. More than two columns and rows are asked
    // for so that the halves below are real sizes and not zero.
    QTRY_VERIFY_WITH_TIMEOUT(terminal->Grid() && terminal->Grid()->columns > 2 && terminal->Grid()->rows > 2, 10000);
    corvane::vitrel::GridSize grid = *terminal->Grid();
    auto text = [](int columns, int rows) { return std::to_string(columns) + "x" + std::to_string(rows); };

    page.Tree("w1")->on_layout("A", ShortcutId::kSplitRight);
    // A split to the right halves the columns and keeps the rows. The division drops the
    // remainder: 81 columns give 40.
    QCOMPARE(fake.calls().back().args[1], text(grid.columns / 2, grid.rows));
    QVERIFY(fake.Answer(fake.calls().size() - 1, std::string("s2")));
    page.Tree("w1")->on_layout("A", ShortcutId::kSplitDown);
    QCOMPARE(fake.calls().back().args[1], text(grid.columns, grid.rows / 2));
    QVERIFY(fake.Answer(fake.calls().size() - 1, std::string("s3")));
    page.Tree("w1")->on_new_shell("A");
    QCOMPARE(fake.calls().back().args[1], text(grid.columns, grid.rows));
    QVERIFY(fake.Answer(fake.calls().size() - 1, std::string("s4")));

    // w2 shows no terminal: the estimate from the measured cell.
    QVERIFY(fake.Answer(0, std::string("s5")));
    page.Show("w2", std::nullopt, false);
    page.NewShellPressed();
    // The same measure the page is expected to have kept from w1: the terminal's size in pixels
    // divided by its grid. It is worked out in floating point, since the pixels need not be a
    // whole multiple of the columns.
    double cell_w = double(terminal->width()) / grid.columns;
    double cell_h = double(terminal->height()) / grid.rows;
    // The page is 1000 by 630 and one tab strip takes 30, which leaves 600 for rows. Parts of a
    // cell are cut off: with a cell 16 high, 600 / 16 = 37.5 gives 37 rows.
    QCOMPARE(fake.calls().back().args[1], text(int(1000 / cell_w), int((630 - 30) / cell_h)));
  }

  void DeadOrLive_data() {
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("socket");  // "present", "gone" or empty
    QTest::addColumn<bool>("dead");
    QTest::newRow("not in the mirror") << false << 0 << "" << false;
    QTest::newRow("lost") << true << int(v1::SESSION_STATUS_LOST) << "present" << true;
    // Without a socket path there is nothing to find missing, so an exited session still gets a
    // terminal.
    QTest::newRow("exited, no socket named") << true << int(v1::SESSION_STATUS_EXITED) << "" << false;
    QTest::newRow("exited, socket there") << true << int(v1::SESSION_STATUS_EXITED) << "present" << false;
    QTest::newRow("exited, socket gone") << true << int(v1::SESSION_STATUS_EXITED) << "gone" << true;
    // A missing socket matters only for an exited session; one that is idle keeps its terminal.
    QTest::newRow("idle, socket gone") << true << int(v1::SESSION_STATUS_IDLE) << "gone" << false;
    QTest::newRow("unknown status") << true << 42 << "gone" << false;
  }
  void DeadOrLive() {
    QFETCH(bool, known);
    QFETCH(int, status);
    QFETCH(QString, socket);
    QFETCH(bool, dead);
    QTemporaryDir dir;
    QFile present(dir.filePath("present.io"));
    // A plain file, not a socket. That it passes for the socket shows that the check looks at
    // whether the path exists and does not try to connect.
    QVERIFY(present.open(QIODevice::WriteOnly));
    present.close();
    DaemonState state{std::chrono::system_clock::now()};
    v1::Snapshot snapshot;
    if (known) {
      v1::Session s = Sess("s1", "w1", v1::SessionStatus(status));
      // An empty column leaves the field unset. "gone" names a file in the same directory that was
      // never created.
      if (!socket.isEmpty()) s.set_io_socket(dir.filePath(socket + ".io").toStdString());
      *snapshot.add_sessions() = s;
    }
    state.Apply(corvane::orvikclient::StreamUpdate::Snapshot(snapshot));
    QCOMPARE(WorkspacePageController::ShowsDeadPane("s1", state), dead);
  }

  void PaneLabels_data() {
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("workspace");
    QTest::addColumn<QString>("label");
    QTest::newRow("known") << "s1"
                           << "w1"
                           << "app / feature — claude";
    // A session the mirror lacks is named "shell"; the part in front of the dash still comes from
    // the workspace.
    QTest::newRow("unknown session") << "s9"
                                     << "w1"
                                     << "app / feature — shell";
    // Without the workspace there is no project to look up either, so the bare id stands in for
    // both names.
    QTest::newRow("unknown workspace") << "s1"
                                       << "w9"
                                       << "w9 — claude";
  }
  void PaneLabels() {
    QFETCH(QString, session);
    QFETCH(QString, workspace);
    QFETCH(QString, label);
    DaemonState state{std::chrono::system_clock::now()};
    v1::Snapshot snapshot;
    v1::Project* project = snapshot.add_projects();
    project->set_id("p1");
    project->set_name("app");
    v1::Workspace* w = snapshot.add_workspaces();
    w->set_id("w1");
    w->set_project_id("p1");
    w->set_name("feature");
    w->set_kind(v1::WORKSPACE_KIND_WORKTREE);
    v1::Session* s = snapshot.add_sessions();
    s->set_id("s1");
    s->set_workspace_id("w1");
    s->set_role(v1::SESSION_ROLE_AGENT);
    s->set_agent_kind("claude");
    state.Apply(corvane::orvikclient::StreamUpdate::Snapshot(snapshot));
    QCOMPARE(QString::fromStdString(
                 WorkspacePageController::PaneLabel(session.toStdString(), workspace.toStdString(), state)),
             label);
  }

  // Against orvikd: an empty workspace gets one shell, which shows as a
  // tab; a split asked by shortcut comes back as a layout of two panes that
  // the tree shows.
  void RealDaemon() {
    orvikclient_test::TestHome home("corvane-page");
    home.StartDaemon();
    QCOMPARE(home.Orvik({"project", "add", home.InitRepo("repo")}).code, 0);
    corvane::orvikclient::DaemonLauncher launcher{ORVIK_BIN, std::chrono::seconds(60), std::chrono::seconds(60),
                                                  std::chrono::seconds(60)};
    corvane::orvikclient::EventStream stream{&launcher, corvane::orvikclient::AppVersion()};
    DaemonState state{std::chrono::system_clock::now()};
    corvane::state::DaemonCommands commands(
        [&stream]() -> errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
          if (auto conn = stream.LiveConnection()) return conn;
          return corvane::state::DaemonError{corvane::state::DaemonError::Kind::kNotConnected, {}}.ToError();
        });
    // Connected before Start, so that the first snapshot cannot arrive while the mirror is not yet
    // listening.
    QObject::connect(&stream, &corvane::orvikclient::EventStream::Updated, &state, &DaemonState::Apply);
    stream.Start();
    QVERIFY(QTest::qWaitFor([&] { return state.connected() && !state.workspaces().empty(); }, kWaitMs));
    std::string workspace = state.workspaces().begin()->first;

    // Keyed by tab, so a surface made again for the same tab would not raise the count. The
    // factory writes to it by reference, so it is declared before the page and outlives it.
    std::map<std::string, std::string> shown;  // tab -> session
    PageSeams seams;
    seams.session_to_show = AliveSession;
    WorkspacePageController page(
        &state, PageCommands::Of(commands),
        [&](const std::string& w, const std::string& tab, const std::string& session, QRect, SurfaceActions) {
          if (w == workspace) shown[tab] = session;
          return SurfaceHandle{new QLabel(QString::fromStdString(session)), nullptr};
        },
        nullptr, seams);
    page.resize(900, 600);
    page.Show(workspace, std::nullopt, false);

    // Looks the layout up on every call and gives null until the daemon has sent one. A pointer
    // kept from an earlier call could be stale after an update, so callers ask again each time.
    auto layout = [&]() -> const v1::PaneLayout* {
      auto it = state.layouts().find(workspace);
      return it == state.layouts().end() ? nullptr : &it->second;
    };
    QVERIFY(QTest::qWaitFor([&] { return shown.size() == 1; }, kWaitMs));
    QCOMPARE(state.SessionsIn(workspace).size(), 1u);
    QCOMPARE(shown.begin()->second, state.SessionsIn(workspace)[0].id());
    QVERIFY(page.empty_page()->isHidden());

    page.Perform(ShortcutId::kSplitRight);
    QVERIFY(QTest::qWaitFor(
        [&] {
          // Waits for the mirror and for the tree: the page applies a layout in a queued pass, so
          // the tree can lag behind the state by a turn of the event loop.
          return layout() && corvane::state::Panes(*layout()).size() == 2 && page.Tree(workspace)->splits().size() == 1;
        },
        kWaitMs));
    QCOMPARE(shown.size(), 2u);
    QCOMPARE(state.SessionsIn(workspace).size(), 2u);
    QVERIFY(google::protobuf::util::MessageDifferencer::Equals(*page.Tree(workspace)->layout(), *layout()));

    // A divider drag comes back as the new ratio.
    page.Tree(workspace)->on_resize({}, 0.3);
    // The page never sets the ratio itself; it has to make the round trip through the daemon. The
    // mirror is checked first and the tree after it, and a small tolerance allows for rounding on
    // the way.
    QVERIFY(QTest::qWaitFor([&] { return std::abs(layout()->root().split().ratio() - 0.3) < 1e-6; }, kWaitMs));
    QVERIFY(QTest::qWaitFor(
        [&] { return std::abs(page.Tree(workspace)->layout()->root().split().ratio() - 0.3) < 1e-6; }, kWaitMs));
    // Locals are destroyed in reverse order, the page and the mirror before the stream, so the
    // stream is stopped while its receivers still exist.
    stream.Stop();
  }
};

// Creates the application object that widgets need and then runs the test slots. Because the
// Q_OBJECT class is defined in a .cc file, its moc output has to be included below it.
QTEST_MAIN(WorkspacePageControllerTest)
#include "workspace_page_controller_test.moc"
