// The pane tree with its real strips and surfaces offscreen, over a real
// mirror: the strips show the tabs' titles, live sessions get terminals
// whose children run, ended ones the dead pane, and the strips' and
// surfaces' buttons reach the tree's callbacks.
#include "app/Corvane/Panes/pane_factories.h"

#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Corvane/Panes/session_surface.h"
#include "app/Corvane/Panes/terminal_children_testing.h"
#include "app/Corvane/State/dead_pane.h"
#include "app/Corvane/State/layout_fixture.h"
#include "app/OrvikClient/Sources/fake_pause_clock.h"

using corvane::orvikclient::FakePauseClock;
using corvane::orvikclient::StreamUpdate;
using corvane::panes::MakeSessionSurfaces;
using corvane::panes::MakeTabStrips;
using corvane::panes::PaneTreeView;
using corvane::panes::SessionSurface;
using corvane::state::ShowsDeadPane;
using corvane::panes::TabStripPane;
using corvane::panes::testing::Ended;
using corvane::panes::testing::PrintedPid;
using corvane::state::testing::L;
using corvane::state::testing::P;
using corvane::state::testing::S;
using corvane::vitrel::TerminalApp;
using corvane::vitrel::TerminalLaunch;
namespace v1 = corvane::v1;

namespace {

// A shell session record with just the fields these tests need; by default its socket path is
// empty, as for a session that names none.
v1::Session Session(const std::string& id, v1::SessionStatus status, const std::string& io_socket = "") {
  v1::Session s;
  s.set_id(id);
  s.set_role(v1::SESSION_ROLE_SHELL);
  s.set_status(status);
  s.set_io_socket(io_socket);
  return s;
}

}  // namespace

// One plain terminal app serves all the tests. The first test checks the choice between dead pane
// and terminal as a table, the second drives a whole tree through clicks, renames, a layout change
// and the final close.
class PaneFactoriesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    app_ = corvane::panes::testing::PlainTerminalApp();
    QVERIFY(app_->config().has_value());
  }
  // The app goes last: the tree and its surfaces are locals of a test and are gone by now.
  void cleanupTestCase() { app_.reset(); }

  void DeadPaneOnlyForEndedSessions() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::string present = (dir.path() + "/io.sock").toStdString();
    // An empty ordinary file is enough here, since the table below expects a file at the path to
    // count as a socket still there.
    std::ofstream(present) << "";
    std::string gone = (dir.path() + "/gone.sock").toStdString();
    struct Case {
      const char* name;
      std::optional<v1::Session> session;
      bool dead;
    };
    // A lost session is dead whatever its socket. An exited one is dead only if it names a socket
    // and that path is gone: gone.sock gives true, io.sock and an empty path give false. Other
    // statuses are never dead here, even with the socket missing.
    const Case cases[] = {
        {"not in the mirror", std::nullopt, false},
        {"lost", Session("s", v1::SESSION_STATUS_LOST, present), true},
        {"lost, no socket", Session("s", v1::SESSION_STATUS_LOST), true},
        {"exited, no socket named", Session("s", v1::SESSION_STATUS_EXITED), false},
        {"exited, socket still there", Session("s", v1::SESSION_STATUS_EXITED, present), false},
        {"exited, socket gone", Session("s", v1::SESSION_STATUS_EXITED, gone), true},
        {"working, socket gone", Session("s", v1::SESSION_STATUS_WORKING, gone), false},
        {"unknown status", Session("s", static_cast<v1::SessionStatus>(99), gone), false},
    };
    for (const Case& c : cases) {
      // The case's name is the failure message, so that a failing row can be told from the others.
      QVERIFY2(ShowsDeadPane(c.session ? &*c.session : nullptr) == c.dead, c.name);
    }
  }

  // Three panes: A with two live shells, B with a live shell and a tab
  // whose session the mirror lacks, C with a lost session.
  void ThreePanesWithRealPieces() {
    FakePauseClock clock;
    corvane::state::DaemonState state(std::chrono::system_clock::now());
    v1::Snapshot snap;
    // Only s1 to s4 enter the mirror; the session called nowhere in the layout below is left out
    // on purpose, to cover a tab without a record.
    for (const char* id : {"s1", "s2", "s3"}) *snap.add_sessions() = Session(id, v1::SESSION_STATUS_IDLE);
    *snap.add_sessions() = Session("s4", v1::SESSION_STATUS_LOST);
    state.Apply(StreamUpdate::Snapshot(snap));

    // Notes every session a terminal is started for, to be compared with the live tabs below.
    std::vector<std::string> launched;
    PaneTreeView tree(MakeSessionSurfaces({app_.get(), &state, &clock,
                                           [&](const std::string& session) {
                                             launched.push_back(session);
                                             // The shell prints its process id and then becomes
                                             // cat by exec, which keeps the id. The printed number
                                             // therefore names the child itself, and cat waits for
                                             // input until its terminal is hung up.
                                             return TerminalLaunch{"/bin/sh", {"-c", "echo $$; exec cat"}, {}, ""};
                                           }}),
                      MakeTabStrips(&state, &clock));
    // One list for all three callbacks, so that their order is checked along with the ids.
    std::vector<std::string> calls;
    tree.on_new_shell = [&](const std::string& pane) { calls.push_back("new shell " + pane); };
    tree.on_close_tab = [&](const std::string& tab) { calls.push_back("close " + tab); };
    tree.on_select_tab = [&](const std::string& tab) { calls.push_back("select " + tab); };
    tree.resize(1200, 700);
    tree.show();
    tree.Apply(L(S(P("A", {{"a1", "s1", "build"}, {"a2", "s2", "logs"}}, "a1"),
                   S(P("B", {{"b1", "s3", "server"}, {"b2", "nowhere", "ghost"}}, "b1"),
                     P("C", {{"c1", "s4", "old agent"}}, "c1"), 0.5, v1::SPLIT_DIRECTION_VERTICAL)),
                 "A"));

    const std::map<std::string, std::vector<QString>> titles = {
        {"A", {"build", "logs"}}, {"B", {"server", "ghost"}}, {"C", {"old agent"}}};
    for (const auto& [pane, want] : titles) {
      // The tree knows its strips only as PaneStrip; the cast proves that the factory's own kind
      // is in use and gives access to its view and model.
      auto* strip = dynamic_cast<TabStripPane*>(&tree.Leaf(pane)->strip());
      QVERIFY(strip != nullptr);
      QVERIFY(strip->view()->isVisible());
      QCOMPARE(strip->view()->parentWidget(), tree.Leaf(pane));
      std::vector<QString> shown;
      // Reads the title from the drawn tab, not from the TabItem, so the view has to have followed
      // the model.
      for (const v1::TabItem& t : strip->tabs()) shown.push_back(strip->view()->Tab(t.id())->TitleText());
      QCOMPARE(shown, want);
    }

    // Live sessions, and the one the mirror lacks, run terminals.
    std::sort(launched.begin(), launched.end());
    // Sorted first, as the order in which surfaces are made does not matter here. s4 is absent
    // because a dead pane launches nothing, and each other session appears once.
    QCOMPARE(launched, (std::vector<std::string>{"nowhere", "s1", "s2", "s3"}));
    std::map<std::string, int> pids;
    for (const char* tab : {"a1", "a2", "b1", "b2"}) {
      auto* surface = qobject_cast<SessionSurface*>(tree.SurfaceForTab(tab));
      QVERIFY2(surface != nullptr && surface->terminal() != nullptr, tab);
      QCOMPARE(surface->tab_id(), std::string(tab));
      // The id appears only once the child has started and its output has been read, hence the
      // wait of up to ten seconds.
      QTRY_VERIFY_WITH_TIMEOUT(PrintedPid(surface->terminal()) > 0, 10000);
      pids[tab] = PrintedPid(surface->terminal());
      QVERIFY(!Ended(pids[tab]));
    }
    // Both tabs of A have running terminals, but only the selected one is on show.
    QCOMPARE(tree.SurfaceForTab("a1")->isVisible(), true);
    QCOMPARE(tree.SurfaceForTab("a2")->isVisible(), false);

    // The lost session shows the dead pane, with its buttons bound to the tab.
    auto* dead = qobject_cast<SessionSurface*>(tree.SurfaceForTab("c1"));
    QVERIFY(dead != nullptr);
    QVERIFY(dead->terminal() == nullptr);
    QVERIFY(dead->dead_view() != nullptr && dead->dead_view()->isVisible());
    QCOMPARE(dead->dead_view()->reason_label()->text(), QString("This session stopped unexpectedly"));
    // The two clicks are told apart by what they name: closing gives the tab, c1, and a new shell
    // gives the pane, C.
    QTest::mouseClick(dead->dead_view()->close_tab_button(), Qt::LeftButton);
    QTest::mouseClick(dead->dead_view()->new_shell_button(), Qt::LeftButton);

    // The strips' own buttons name their pane and tab.
    auto* strip_b = dynamic_cast<TabStripPane*>(&tree.Leaf("B")->strip());
    QTest::mouseClick(strip_b->view()->NewTabButton(), Qt::LeftButton);
    QTest::mouseClick(strip_b->view()->Tab("b2"), Qt::LeftButton);
    // Four clicks, four calls, in the order they were made.
    QCOMPARE(calls, (std::vector<std::string>{"close c1", "new shell C", "new shell B", "select b2"}));

    // One rename at a time across the strips: beginning one in B ends A's,
    // which reports its editing done; the tree's end commits what was typed.
    auto* strip_a = dynamic_cast<TabStripPane*>(&tree.Leaf("A")->strip());
    int done = 0;
    std::vector<std::string> renames;
    tree.on_rename_done = [&] { ++done; };
    tree.on_rename_tab = [&](const std::string& tab, const std::string& title) {
      renames.push_back(tab + " " + title);
    };
    // Begins in A without typing, so that moving on to b2 ends a rename whose title is unchanged.
    tree.BeginRename("a1");
    QCOMPARE(strip_a->model().editing(), std::optional<std::string>("a1"));
    tree.BeginRename("b2");
    QCOMPARE(strip_a->model().editing(), std::nullopt);
    QCOMPARE(strip_b->model().editing(), std::optional<std::string>("b2"));
    // One end so far, that of a1; the rename in B is still going on.
    QCOMPARE(done, 1);
    QLineEdit* field = strip_b->view()->Tab("b2")->RenameField();
    QVERIFY(field != nullptr && field->isVisible());
    QCOMPARE(field->text(), QString("ghost"));
    QTest::keyClicks(field, "ghost town");  // over the title, selected whole
    tree.EndRename();
    QCOMPARE(strip_b->model().editing(), std::nullopt);
    // Only b2 is here: ending a1 with its title untouched asked for no rename, though it did count
    // as done.
    QCOMPARE(renames, std::vector<std::string>{"b2 ghost town"});
    QCOMPARE(done, 2);

    // A tab that leaves the layout hangs up its child; the others stay.
    tree.Apply(L(S(P("A", {{"a1", "s1", "build"}}, "a1"),
                   S(P("B", {{"b1", "s3", "server"}, {"b2", "nowhere", "ghost"}}, "b1"),
                     P("C", {{"c1", "s4", "old agent"}}, "c1"), 0.5, v1::SPLIT_DIRECTION_VERTICAL)),
                 "A"));
    // The same layout without a2. Its child must end, while a1, b1 and b2 keep the very processes
    // they had, which shows that their surfaces were not made anew.
    QTRY_VERIFY_WITH_TIMEOUT(Ended(pids["a2"]), 10000);
    for (const char* tab : {"a1", "b1", "b2"}) QVERIFY(!Ended(pids[tab]));

    // The map still holds a2, whose child has ended already, so that entry passes at once.
    tree.CloseAll();
    for (const auto& [tab, pid] : pids) QTRY_VERIFY_WITH_TIMEOUT(Ended(pid), 10000);
  }

 private:
  std::unique_ptr<TerminalApp> app_;
};

QTEST_MAIN(PaneFactoriesTest)
#include "pane_factories_test.moc"
