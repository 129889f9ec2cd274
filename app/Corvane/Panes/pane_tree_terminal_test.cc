// The pane tree with real terminal widgets running real children: a run of
// layouts keeps or replaces widgets and child processes as the tree
// promises, checked by object identity and by the pid each child prints.
#include <QPointer>
#include <QTest>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Corvane/Panes/pane_tree_view.h"
#include "app/Corvane/State/layout_fixture.h"
#include "app/Vitrel/Core/config_layers.h"
#include "app/Vitrel/Core/lines.h"
#include "app/Vitrel/Sources/terminal_app.h"
#include "app/Vitrel/Sources/terminal_surface_view.h"

using corvane::panes::PaneTreeView;
using corvane::panes::SurfaceActions;
using corvane::panes::SurfaceHandle;
using corvane::state::testing::L;
using corvane::state::testing::P;
using corvane::state::testing::S;
using corvane::vitrel::LoadedConfig;
using corvane::vitrel::LoadOptions;
using corvane::vitrel::TerminalApp;
using corvane::vitrel::TerminalLaunch;
using corvane::vitrel::TerminalSurfaceView;
namespace v1 = corvane::v1;

namespace {

std::unique_ptr<TerminalApp> App() {
  TerminalApp::Options o;
  o.theme_enabled = false;
  o.bus = QDBusConnection(QStringLiteral("none"));
  o.load = [](const LoadOptions&) -> corvane::errs::Result<LoadedConfig> {
    return LoadedConfig{corvane::vitrel::TerminalConfig{}, {}};
  };
  return std::make_unique<TerminalApp>(std::move(o));
}

// The first line the child printed: its pid, once it is there.
int PrintedPid(TerminalSurfaceView* view) {
  if (view->surface() == nullptr) return 0;
  corvane::vitrel::Lines lines(view->surface()->Terminal());
  std::string text;
  corvane::vitrel::AppendCells(lines.Row(lines.First()), 0, lines.TextEnd(lines.First()), &text);
  return QString::fromStdString(text).toInt();
}

// Whether the process has ended: gone, or a zombie nobody reaped yet.
bool Ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

}  // namespace

class PaneTreeTerminalTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    app_ = App();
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
