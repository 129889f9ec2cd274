// The pane tree with real terminal widgets running real children: a run of
// layouts keeps or replaces widgets and child processes as the tree
// promises, checked by object identity and by the pid each child prints.
#include <QPointer>
#include <QTest>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Corvane/Panes/pane_tree_view.h"
#include "app/Corvane/Panes/terminal_children_testing.h"
#include "app/Corvane/State/layout_fixture.h"
#include "app/Vitrel/Sources/terminal_app.h"
#include "app/Vitrel/Sources/terminal_surface_view.h"

using corvane::panes::PaneTreeView;
using corvane::panes::SurfaceActions;
using corvane::panes::SurfaceHandle;
using corvane::panes::testing::Ended;
using corvane::panes::testing::PrintedPid;
using corvane::state::testing::L;
using corvane::state::testing::P;
using corvane::state::testing::S;
using corvane::vitrel::TerminalApp;
using corvane::vitrel::TerminalLaunch;
using corvane::vitrel::TerminalSurfaceView;
namespace v1 = corvane::v1;

class PaneTreeTerminalTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    app_ = corvane::panes::testing::PlainTerminalApp();
    QVERIFY(app_->config().has_value());
  }
  void cleanupTestCase() { app_.reset(); }

  void LayoutsKeepAndReplaceChildren() {
    std::vector<QPointer<TerminalSurfaceView>> made;
    PaneTreeView tree([&](const std::string&, const std::string&, QRect frame, SurfaceActions) {
      auto* view = new TerminalSurfaceView(app_.get(), TerminalLaunch{"/bin/sh", {"-c", "echo $$; exec cat"}, {}, ""});
      view->resize(frame.size());
      made.emplace_back(view);
      return SurfaceHandle{view, [view] { view->Close(); }};
    });
    tree.resize(900, 600);
    tree.show();
    auto view = [&](const std::string& tab) { return static_cast<TerminalSurfaceView*>(tree.SurfaceForTab(tab)); };
    std::map<std::string, int> pids;
    // Every tab's child printed its pid, is alive, and is the one the tab
    // had (unless the test forgot it first).
    auto check = [&](const std::vector<std::string>& tabs) {
      for (const std::string& tab : tabs) {
        TerminalSurfaceView* v = view(tab);
        QVERIFY2(v != nullptr, tab.c_str());
        QTRY_VERIFY_WITH_TIMEOUT(PrintedPid(v) > 0, 10000);
        if (pids.contains(tab)) QCOMPARE(PrintedPid(v), pids[tab]);
        pids[tab] = PrintedPid(v);
        QVERIFY(!Ended(pids[tab]));
      }
    };

    auto layout = [](double ratio, const std::string& b1_session, bool moved) {
      std::vector<corvane::state::testing::TabSpec> a = {{"a1", "s1"}}, b = {{"b1", b1_session}};
      (moved ? b : a).push_back({"a2", "s2"});
      return L(S(P("A", a, "a1"), P("B", b, "b1"), ratio), "A");
    };

    tree.Apply(layout(0.5, "s3", false));
    check({"a1", "a2", "b1"});
    if (QTest::currentTestFailed()) return;
    QCOMPARE(made.size(), size_t(3));
    QVERIFY(pids["a1"] != pids["a2"] && pids["a2"] != pids["b1"] && pids["a1"] != pids["b1"]);
    std::map<std::string, TerminalSurfaceView*> first = {{"a1", view("a1")}, {"a2", view("a2")}, {"b1", view("b1")}};

    // A ratio change keeps every widget and child; only sizes change.
    tree.Apply(layout(0.3, "s3", false));
    QCOMPARE(tree.Leaf("A")->width(), 270);
    check({"a1", "a2", "b1"});
    if (QTest::currentTestFailed()) return;
    for (const auto& [tab, v] : first) QCOMPARE(view(tab), v);

    // The tab moved across panes keeps its widget and child, now in B.
    tree.Apply(layout(0.3, "s3", true));
    check({"a1", "a2", "b1"});
    if (QTest::currentTestFailed()) return;
    QCOMPARE(view("a2"), first["a2"]);
    QCOMPARE(view("a2")->parentWidget(), tree.Leaf("B"));
    QCOMPARE(made.size(), size_t(3));

    // The replaced session gets a new widget and child; the old child ends
    // and its widget goes.
    int old_b1 = pids["b1"];
    pids.erase("b1");
    tree.Apply(layout(0.3, "s9", true));
    QCOMPARE(made.size(), size_t(4));
    QVERIFY(view("b1") != first["b1"]);
    check({"a1", "a2", "b1"});
    if (QTest::currentTestFailed()) return;
    QVERIFY(pids["b1"] != old_b1);
    QTRY_VERIFY_WITH_TIMEOUT(Ended(old_b1), 10000);
    QTRY_VERIFY(made[2].isNull());
    QCOMPARE(view("a1"), first["a1"]);
    QCOMPARE(view("a2"), first["a2"]);

    // Zoom shows B alone and unzooming brings back the same leaves, with
    // the same widgets and children.
    TerminalSurfaceView* b1 = view("b1");
    v1::PaneLayout zoomed = layout(0.3, "s9", true);
    zoomed.add_zoomed_path(1);
    tree.Apply(zoomed);
    QCOMPARE(tree.content(), tree.Leaf("B"));
    QCOMPARE(tree.Leaf("A")->parentWidget(), nullptr);
    check({"a1", "a2", "b1"});
    if (QTest::currentTestFailed()) return;
    tree.Apply(layout(0.3, "s9", true));
    QCOMPARE(tree.Leaf("A")->parentWidget(), tree.splits()[0]);
    check({"a1", "a2", "b1"});
    if (QTest::currentTestFailed()) return;
    QCOMPARE(view("a1"), first["a1"]);
    QCOMPARE(view("a2"), first["a2"]);
    QCOMPARE(view("b1"), b1);
    QCOMPARE(made.size(), size_t(4));

    tree.CloseAll();
    for (const auto& [tab, pid] : pids) QTRY_VERIFY_WITH_TIMEOUT(Ended(pid), 10000);
  }

 private:
  std::unique_ptr<TerminalApp> app_;
};

QTEST_MAIN(PaneTreeTerminalTest)
#include "pane_tree_terminal_test.moc"
