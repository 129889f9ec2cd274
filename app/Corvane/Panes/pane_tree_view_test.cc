// The pane tree offscreen with plain strips and recording surfaces: which
// views an apply keeps, makes, moves and closes; zoom; geometry; the echo
// wait of a dragged divider; renames; bad layouts.
#include "app/Corvane/Panes/pane_tree_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <map>
#include <memory>
#include <vector>

#include "app/Corvane/Panes/plain_pane_strip.h"
#include "app/Corvane/State/layout_fixture.h"

using corvane::panes::PaneLeafView;
using corvane::panes::PaneSplitView;
using corvane::panes::PaneTreeView;
using corvane::panes::PlainPaneStrip;
using corvane::panes::SurfaceActions;
using corvane::panes::SurfaceHandle;
using corvane::state::MonotonicTime;
using corvane::state::testing::L;
using corvane::state::testing::P;
using corvane::state::testing::S;
namespace v1 = corvane::v1;

namespace {

// A tree whose surfaces are plain widgets that record what happens to them.
struct Fixture {
  // The arguments of one factory call, kept in call order, so that the size of made tells how many
  // surfaces were ever created.
  struct Made {
    std::string tab, session;
    QRect frame;
  };
  // Moved by hand; the tree reads it through the lambda given as its clock, which makes the waits
  // after a drag exact to the millisecond.
  MonotonicTime now;
  std::vector<Made> made;
  // Filled by the handles' close functions in the order in which the tree calls them.
  std::vector<std::string> closed;
  std::map<std::string, SurfaceActions> actions;  // by tab, the latest
  // Declared last so that it is destroyed first: the tree's destructor closes its surfaces, and
  // their close functions still write to closed.
  std::unique_ptr<PaneTreeView> tree;

  Fixture() {
    tree = std::make_unique<PaneTreeView>(
        [this](const std::string& tab, const std::string& session, QRect frame, SurfaceActions a) {
          made.push_back({tab, session, frame});
          actions[tab] = std::move(a);
          auto* w = new QWidget;
          w->setObjectName(QString::fromStdString(tab + "/" + session));
          return SurfaceHandle{w, [this, tab] { closed.push_back(tab); }};
        },
        nullptr, [this] { return now; });
    // Odd sizes, because a divider takes one pixel: 1000 is left to share across and 630 down, so
    // halves come out whole at 500 and 315.
    tree->resize(1001, 631);
    tree->show();
  }

  QWidget* Surface(const std::string& tab) const { return tree->SurfaceForTab(tab); }
  PaneLeafView* Leaf(const std::string& pane) const { return tree->Leaf(pane); }
  // The cast holds because the fixture passes no strip factory, and the tree then makes
  // PlainPaneStrip. The pane must have a leaf.
  PlainPaneStrip& Strip(const std::string& pane) const { return static_cast<PlainPaneStrip&>(Leaf(pane)->strip()); }
  // Every widget under the tree, to see that nothing was added or removed.
  QList<QWidget*> Views() const { return tree->findChildren<QWidget*>(); }
};

// Three panes: A on the left; B over C on the right.
v1::PaneLayout Three(double outer = 0.5, double inner = 0.5, const std::string& focused = "A",
                     const std::string& b1_session = "s3") {
  // The outer ratio divides the width between A and the right side, the inner one the height
  // between B and C. Changing b1_session keeps the tab but gives it another session.
  return L(S(P("A", {{"a1", "s1"}, {"a2", "s2"}}, "a1"),
             S(P("B", {{"b1", b1_session}}, "b1"), P("C", {{"c1", "s4"}}, "c1"), inner,
               v1::SPLIT_DIRECTION_VERTICAL),
             outer),
           focused);
}

}  // namespace

// Every test starts from a Fixture of its own, so neither widgets nor the clock carry over between
// them.
class PaneTreeViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void FirstApplyAndEqualLayout() {
    Fixture f;
    f.tree->Apply(Three());
    // One surface for each tab, a2 included, although it is not selected and stays hidden.
    QCOMPARE(f.made.size(), size_t(4));
    QCOMPARE(f.tree->splits().size(), size_t(2));
    QCOMPARE(f.tree->content(), f.tree->splits()[0]);
    // A gets 500 of 1000; the surfaces fill all but the 30-pixel strip.
    QCOMPARE(f.Leaf("A")->geometry(), QRect(0, 0, 500, 631));
    // The factory is given a frame at the origin that carries the size alone: 631 less the strip's
    // 30 is 601. The leaf then places the surface below the strip, at y = 30.
    QCOMPARE(f.made[0].frame, QRect(0, 0, 500, 601));
    QCOMPARE(f.Surface("a1")->geometry(), QRect(0, 30, 500, 601));
    QCOMPARE(f.Leaf("A")->strip().widget()->geometry(), QRect(0, 0, 500, 30));
    QCOMPARE(f.Surface("a1")->parentWidget(), f.Leaf("A"));
    QVERIFY(f.Surface("a1")->isVisible());
    QVERIFY(!f.Surface("a2")->isVisible());
    QVERIFY(f.Strip("A").focused());
    QVERIFY(!f.Strip("B").focused());
    QCOMPARE(f.tree->FocusedSurface(), f.Surface("a1"));

    // The list holds pointers in tree order, so a widget replaced by an equal one, or moved to
    // another parent, would show as a difference.
    QList<QWidget*> views = f.Views();
    f.tree->Apply(Three());
    QCOMPARE(f.Views(), views);
    QCOMPARE(f.made.size(), size_t(4));
    QVERIFY(f.closed.empty());
  }

  void RatioChangeMovesOnlyThatSplit() {
    Fixture f;
    f.tree->Apply(Three());
    QList<QWidget*> views = f.Views();
    std::vector<PaneSplitView*> splits = f.tree->splits();
    f.tree->Apply(Three(0.5, 0.25));
    QCOMPARE(f.Views(), views);
    QVERIFY(f.tree->splits() == splits);
    QCOMPARE(f.Leaf("A")->width(), 500);
    QCOMPARE(f.Leaf("B")->height(), 158);  // 630 shared: 157.5 rounds up
    // C starts below B's 158 pixels and the divider, at 159, and gets the other 630 - 158 = 472.
    // The coordinates are those of the inner split view.
    QCOMPARE(f.Leaf("C")->geometry(), QRect(0, 159, 500, 472));
    QCOMPARE(f.made.size(), size_t(4));
  }

  void TabMovedKeepsItsSurface_data() {
    // The direction matters because ApplyNow updates the leaves one after the other. Moving
    // forward, the old leaf gives up the surface before the new one receives it; moving back, the
    // new leaf already has it when the old one gets its shorter list.
    QTest::addColumn<bool>("forward");
    QTest::newRow("to a later pane") << true;
    QTest::newRow("to an earlier pane") << false;
  }
  void TabMovedKeepsItsSurface() {
    QFETCH(bool, forward);
    Fixture f;
    v1::PaneLayout from = L(S(P("A", {{"a1", "s1"}, {"t", "s9"}}, "t"), P("B", {{"b1", "s2"}}, "b1")), "A");
    v1::PaneLayout to = L(S(P("A", {{"a1", "s1"}}, "a1"), P("B", {{"b1", "s2"}, {"t", "s9"}}, "t")), "B");
    if (!forward) std::swap(from, to);
    f.tree->Apply(from);
    QPointer<QWidget> moved = f.Surface("t");
    f.tree->Apply(to);
    QCOMPARE(f.Surface("t"), moved.data());
    QCOMPARE(moved->parentWidget(), f.Leaf(forward ? "B" : "A"));
    QVERIFY(moved->isVisible());
    QCOMPARE(f.made.size(), size_t(3));
    QVERIFY(f.closed.empty());
    // The pane that lost the tab must also drop the surface from its own list, or it would go on
    // managing a widget that now sits elsewhere.
    QCOMPARE(f.Leaf(forward ? "A" : "B")->surfaces().size(), size_t(1));
  }

  void ReplacedSessionGetsNewSurface() {
    Fixture f;
    f.tree->Apply(Three());
    QPointer<QWidget> old = f.Surface("b1");
    f.tree->Apply(Three(0.5, 0.5, "A", "s9"));
    // A new session under the same tab id counts as closing and opening: the old terminal is hung
    // up although the tab never left the layout.
    QCOMPARE(f.closed, (std::vector<std::string>{"b1"}));
    // The old widget still exists here, since deleteLater waits for the event loop, so the new one
    // cannot have reused its address and the comparison means something.
    QVERIFY(f.Surface("b1") != old.data());
    QCOMPARE(f.Surface("b1")->objectName(), QStringLiteral("b1/s9"));
    QCOMPARE(f.Surface("b1")->parentWidget(), f.Leaf("B"));
    QTRY_VERIFY(old.isNull());  // deleted once the event loop runs
  }

  void SelectionHidesAndShows() {
    Fixture f;
    f.tree->Apply(Three());
    QList<QWidget*> views = f.Views();
    v1::PaneLayout next = Three();
    // The selection is not part of the shape, so this apply goes through TakeRatios and Show and
    // leaves the split views alone.
    next.mutable_root()->mutable_split()->mutable_first()->mutable_pane()->set_selected_tab("a2");
    f.tree->Apply(next);
    QCOMPARE(f.Views(), views);
    QVERIFY(!f.Surface("a1")->isVisible());
    QVERIFY(f.Surface("a2")->isVisible());
    QCOMPARE(f.Strip("A").selected(), std::string("a2"));
  }

  void ZoomAndUnzoom() {
    Fixture f;
    f.tree->Apply(Three());
    std::map<std::string, QWidget*> surfaces;
    for (const char* t : {"a1", "a2", "b1", "c1"}) surfaces[t] = f.Surface(t);
    PaneLeafView* a = f.Leaf("A");
    PaneLeafView* c = f.Leaf("C");
    // Opened in a pane that the zoom is about to hide, to see what becomes of the typed text.
    f.tree->BeginRename("a1");
    f.Strip("A").SetTyped("renamed");
    std::vector<std::pair<std::string, std::string>> renames;
    f.tree->on_rename_tab = [&](const std::string& tab, const std::string& title) { renames.emplace_back(tab, title); };

    v1::PaneLayout zoomed = Three();
    // The path {1, 1} takes the root's second child and then that one's second child, which is
    // pane C.
    zoomed.add_zoomed_path(1);
    zoomed.add_zoomed_path(1);
    f.tree->Apply(zoomed);
    QCOMPARE(f.tree->content(), c);
    QVERIFY(f.tree->splits().empty());
    // Zoomed, the leaf gets the whole area of the tree, with no divider taking its pixel.
    QCOMPARE(c->geometry(), QRect(0, 0, 1001, 631));
    // The other leaves are out of the widget tree but still in leaves_, which is what lets the
    // unzoom below find the same pointers.
    QCOMPARE(a->parentWidget(), nullptr);
    QCOMPARE(f.Leaf("B")->parentWidget(), nullptr);
    // The hidden pane's rename ended, committing what was typed.
    QVERIFY(!f.tree->IsRenaming());
    QCOMPARE(renames, (std::vector<std::pair<std::string, std::string>>{{"a1", "renamed"}}));

    f.tree->Apply(Three());
    QCOMPARE(f.tree->splits().size(), size_t(2));
    QCOMPARE(f.Leaf("A"), a);
    QCOMPARE(f.Leaf("C"), c);
    QCOMPARE(a->parentWidget(), f.tree->splits()[0]);
    QCOMPARE(c->parentWidget(), f.tree->splits()[1]);
    for (const auto& [tab, w] : surfaces) QCOMPARE(f.Surface(tab), w);
    // Still the four from the first apply: zooming and back neither made nor closed a surface.
    QCOMPARE(f.made.size(), size_t(4));
    QVERIFY(f.closed.empty());
    QVERIFY(a->isVisible());
    // Half of the 630 shared pixels is 315 for B, one goes to the divider, and C starts at 316
    // with the remaining 315.
    QCOMPARE(c->geometry(), QRect(0, 316, 500, 315));
  }

  void LowLeaf() {
    Fixture f;
    // Lower than the 30-pixel strip, so there is no height left for a surface.
    f.tree->resize(400, 20);
    f.tree->Apply(L(P("A", {{"a1", "s1"}}, "a1")));
    QCOMPARE(f.tree->content(), f.Leaf("A"));
    // The height stops at 0 where 20 - 30 would be negative.
    QCOMPARE(f.made[0].frame, QRect(0, 0, 400, 0));
    QCOMPARE(f.Surface("a1")->geometry(), QRect(0, 20, 400, 0));
    // The strip keeps its full height and its bottom edge stays at 20, so its top 10 pixels are
    // cut off.
    QCOMPARE(f.Leaf("A")->strip().widget()->geometry(), QRect(0, -10, 400, 30));
  }

  void WindowResizeKeepsRatiosAndReportsNothing() {
    Fixture f;
    int reports = 0;
    f.tree->on_resize = [&](const std::vector<uint32_t>&, double) { ++reports; };
    f.tree->Apply(Three(0.3));
    f.tree->resize(2001, 400);
    // 0.3 of the 2000 pixels left beside the divider. The ratio is applied to the new width, not
    // the old pixel position.
    QCOMPARE(f.Leaf("A")->width(), 600);
    QCOMPARE(f.Surface("a1")->geometry(), QRect(0, 30, 600, 370));
    // A resize of the window must not look like a drag, or every window would send its own ratios
    // back.
    QCOMPARE(reports, 0);
  }

  void DraggedDividerWaitsForItsEcho() {
    Fixture f;
    std::vector<std::pair<std::vector<uint32_t>, double>> reports;
    f.tree->on_resize = [&](const std::vector<uint32_t>& path, double r) { reports.emplace_back(path, r); };
    f.tree->Apply(Three());
    PaneSplitView* inner = f.tree->splits()[1];
    // Inner: 500 wide, 631 high, A = 630, divider at y = 315.
    auto mouse = [&](QEvent::Type type, int y) {
      // The position is given in the split view's coordinates and mapped at each call, because the
      // handle moves with the divider and its own coordinates shift during the drag.
      QPointF at = inner->handle()->mapFrom(inner, QPointF(100, y));
      QMouseEvent e(type, at, inner->handle()->mapToGlobal(at),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      // Delivered synchronously, so a report has already arrived when this returns.
      QApplication::sendEvent(inner->handle(), &e);
    };
    mouse(QEvent::MouseButtonPress, 315);
    // 189 of the 630 shared pixels is 0.3.
    mouse(QEvent::MouseMove, 189);  // 0.3
    QCOMPARE(reports.size(), size_t(1));
    QCOMPARE(reports[0].first, (std::vector<uint32_t>{1}));
    QCOMPARE(reports[0].second, 0.3);
    // While dragging, layouts do not move the divider.
    f.tree->Apply(Three(0.5, 0.6));
    // The layout's 0.6 was skipped because the split is being dragged; the divider stays under the
    // pointer.
    QCOMPARE(inner->ratio(), 0.3);
    f.now += std::chrono::milliseconds(10);
    mouse(QEvent::MouseButtonRelease, 189);
    // The release happened where the last move ended, so there is nothing new to report.
    QCOMPARE(reports.size(), size_t(1));

    // An older report's layout leaves it; the outer split still follows.
    f.now += std::chrono::milliseconds(500);
    // Half a second after the release the split still waits for 0.3, so 0.6 is refused. The wait
    // belongs to that split alone, and the outer one takes its 0.4.
    f.tree->Apply(Three(0.4, 0.6));
    QCOMPARE(inner->ratio(), 0.3);
    QCOMPARE(f.Leaf("B")->height(), 189);
    QCOMPARE(f.tree->splits()[0]->ratio(), 0.4);
    // The echo ends the wait at once, and the next ratio is taken.
    f.tree->Apply(Three(0.4, 0.3 + 1e-10));
    // 0.3 plus 1e-10 counts as the awaited ratio: the comparison allows for a small difference
    // instead of asking for equal doubles.
    QVERIFY(!inner->drag().awaiting);
    // The clock has not moved since the echo, so it is the echo and not the passing of time that
    // lets 0.7 through.
    f.tree->Apply(Three(0.4, 0.7));
    QCOMPARE(inner->ratio(), 0.7);
  }

  void EchoWaitEndsAfterOneSecond() {
    Fixture f;
    f.tree->Apply(Three());
    PaneSplitView* outer = f.tree->splits()[0];
    // Sets up by hand the state after a drag to 0.3, with a deadline one second ahead, so that
    // both sides of that deadline can be reached exactly.
    outer->drag().awaiting = corvane::state::DividerDrag::Awaiting{0.3, f.now + std::chrono::seconds(1)};
    outer->SetRatio(0.3);
    // One millisecond before the deadline: the split still waits and refuses 0.6.
    f.now += std::chrono::milliseconds(999);
    f.tree->Apply(Three(0.6));
    QCOMPARE(outer->ratio(), 0.3);
    // Now exactly at the deadline, which already counts as over.
    f.now += std::chrono::milliseconds(1);
    // The ratio has to differ from the 0.6 given before: an equal layout returns early in ApplyNow
    // and would not reach the split at all.
    f.tree->Apply(Three(0.65));
    QCOMPARE(outer->ratio(), 0.65);
    QCOMPARE(f.Leaf("A")->width(), 650);
  }

  void SurfaceContaining() {
    Fixture f;
    f.tree->Apply(Three());
    QWidget* surface = f.Surface("b1");
    // Two levels below the surface, so that the walk up the parents takes more than one step.
    auto* inside = new QWidget(new QWidget(surface));
    QCOMPARE(f.tree->SurfaceContaining(inside), surface);
    QCOMPARE(f.tree->SurfaceContaining(surface), surface);
    QCOMPARE(f.tree->SurfaceContaining(f.tree.get()), nullptr);
    // Leaves and strips lie inside the tree but above or beside the surfaces, so the walk reaches
    // the tree without a match.
    QCOMPARE(f.tree->SurfaceContaining(f.Leaf("B")), nullptr);
    QCOMPARE(f.tree->SurfaceContaining(f.Leaf("B")->strip().widget()), nullptr);
    // It has no parent and is not in the tree; here the walk ends at null instead of at the tree.
    QWidget stray;
    QCOMPARE(f.tree->SurfaceContaining(&stray), nullptr);
  }

  void OneRenameAtATime() {
    Fixture f;
    std::vector<std::string> events;
    f.tree->on_rename_tab = [&](const std::string& tab, const std::string& title) {
      events.push_back(tab + "=" + title);
    };
    f.tree->on_rename_done = [&] { events.push_back("done"); };
    f.tree->Apply(Three());
    f.tree->BeginRename("a2");
    f.Strip("A").SetTyped("x");
    QVERIFY(f.tree->IsRenaming());
    f.tree->BeginRename("c1");
    // Starting the rename in C first ended the one in A, which reported its title and then that
    // editing was done.
    QCOMPARE(events, (std::vector<std::string>{"a2=x", "done"}));
    QVERIFY(!f.Strip("A").editing());
    QCOMPARE(f.Strip("C").editing(), std::optional<std::string>("c1"));
    f.tree->BeginRename("nowhere");
    // The request for an unknown tab was dropped before any other rename was ended.
    QCOMPARE(f.Strip("C").editing(), std::optional<std::string>("c1"));
    // Focus leaving C's pane ends its rename; its tab leaving cancels.
    f.tree->Apply(Three(0.5, 0.5, "C"));
    // The apply before this gave C the focus, so that this one takes it away; a pane that never
    // had the focus would have none to lose.
    f.tree->Apply(Three(0.5, 0.5, "B"));
    QVERIFY(!f.tree->IsRenaming());
    f.tree->BeginRename("b1");
    // Pane B stays, with its leaf and strip, and only its tab goes, so the cancel comes from the
    // tab's absence and not from the removal of the leaf.
    f.tree->Apply(L(S(P("A", {{"a1", "s1"}}, "a1"),
                      S(P("B", {}, ""), P("C", {{"c1", "s4"}}, "c1"), 0.5, v1::SPLIT_DIRECTION_VERTICAL)),
                    "B"));
    QVERIFY(!f.tree->IsRenaming());
    // C's rename ended unchanged; B's was cancelled, which reports nothing.
    QCOMPARE(events, (std::vector<std::string>{"a2=x", "done", "done"}));
  }

  void CallbacksCarryTheirPane() {
    Fixture f;
    std::vector<std::string> events;
    f.tree->on_select_tab = [&](const std::string& t) { events.push_back("select " + t); };
    f.tree->on_move_tab = [&](const std::string& t, const std::string& p, uint32_t i) {
      events.push_back("move " + t + " " + p + " " + std::to_string(i));
    };
    f.tree->on_new_shell = [&](const std::string& p) { events.push_back("new " + p); };
    f.tree->on_layout = [&](const std::string& p, corvane::shortcuts::ShortcutId) { events.push_back("layout " + p); };
    f.tree->on_close_tab = [&](const std::string& t) { events.push_back("close " + t); };
    f.tree->on_resume_tab = [&](const std::string& t) { events.push_back("resume " + t); };
    f.tree->Apply(Three());
    f.Strip("B").actions().on_select("b1");
    // Tab a2 belongs to A, but the strip of B raises the move, so the report names B as the pane
    // to move to.
    f.Strip("B").actions().on_move("a2", 3);
    f.Strip("C").actions().on_new_tab();
    f.Strip("A").actions().on_layout(corvane::shortcuts::ShortcutId::kSplitDown);
    // A copy, used below after the tab has changed panes and after it has gone, as a surface might
    // when a button press arrives late.
    SurfaceActions b1 = f.actions["b1"];
    b1.close_tab();
    b1.resume();
    b1.new_shell();
    // The tab moved to C: the new shell goes where the tab is now; once it
    // is gone, nowhere.
    f.tree->Apply(L(S(P("A", {{"a1", "s1"}, {"a2", "s2"}}, "a1"), P("C", {{"c1", "s4"}, {"b1", "s3"}}, "c1")), "A"));
    // The action kept the tab and not a pane, so it looks up the holder again and now finds C.
    b1.new_shell();
    f.tree->Apply(L(P("A", {{"a1", "s1"}}, "a1")));
    // No pane holds b1 any more, so this adds no event to the list below.
    b1.new_shell();
    QCOMPARE(events, (std::vector<std::string>{"select b1", "move a2 B 3", "new C", "layout A", "close b1", "resume b1",
                                               "new B", "new C"}));
    // Nothing once the tree is gone.
    SurfaceActions a1 = f.actions["a1"];
    // The copied actions outlive the tree; their QPointer is null from here on, and new_shell has
    // to notice that before it reads the layout.
    f.tree.reset();
    a1.close_tab();
    a1.new_shell();
  }

  void BadLayouts() {
    Fixture f;
    // Unknown focused pane, a zoomed path that ends on a split, ratios
    // outside 0 to 1, an empty pane, an empty node and a split with one
    // child.
    v1::SplitNode half;
    *half.mutable_split()->mutable_first() = P("D", {{"d1", "s5"}}, "d1");
    half.mutable_split()->set_ratio(0.5);
    // The three splits written here and the one in half make four. The zoomed path {1} ends on the
    // right-hand split, not on a pane, so nothing is zoomed.
    v1::PaneLayout bad = L(S(S(P("A", {{"a1", "s1"}}, "nope"), P("E"), 1.7), S(half, v1::SplitNode(), -3)), "Z", {1});
    f.tree->Apply(bad);
    QCOMPARE(f.tree->splits().size(), size_t(4));
    // The layout names Z as focused but has no such pane, so there is no focused tab to look up.
    QVERIFY(f.tree->FocusedSurface() == nullptr);
    // A ratio above one gives the first child all of the shared length.
    QCOMPARE(f.Leaf("A")->width(), 499);
    QCOMPARE(f.Leaf("E")->width(), 0);
    // Splits left with one child give it their whole area.
    QCOMPARE(f.Leaf("D")->geometry(), QRect(0, 0, 500, 631));
    QVERIFY(!f.Surface("a1")->isVisible());  // its pane selects no tab it has
    QCOMPARE(f.Leaf("E")->surfaces().size(), size_t(0));
    // A surface is made for d1 although its split has no second child.
    QVERIFY(f.Surface("d1") != nullptr);
    // A zoomed path to an unknown place shows the whole tree; to D, D.
    bad.clear_zoomed_path();
    // The path {1, 0, 0} goes to the right-hand split, then to half, then to pane D.
    for (uint32_t z : {1u, 0u, 0u}) bad.add_zoomed_path(z);
    f.tree->Apply(bad);
    QCOMPARE(f.tree->content(), f.Leaf("D"));
    QCOMPARE(f.Surface("d1")->parentWidget(), f.Leaf("D"));
    bad.clear_root();
    f.tree->Apply(bad);
    QCOMPARE(f.tree->content(), nullptr);
    // Without a root there are no panes, so the surfaces of both tabs, a1 and d1, were closed.
    QCOMPARE(f.closed.size(), size_t(2));
  }

  void CloseAllEmptiesTheTree() {
    Fixture f;
    f.tree->Apply(Three());
    f.tree->BeginRename("a1");
    f.tree->CloseAll();
    QCOMPARE(f.closed.size(), size_t(4));
    QCOMPARE(f.tree->content(), nullptr);
    QVERIFY(!f.tree->layout());
    QVERIFY(f.Leaf("A") == nullptr);
    // The views are detached at once, so none is found under the tree even though their deletion
    // still waits for the event loop.
    QVERIFY(f.tree->findChildren<QWidget*>().isEmpty());
    f.tree->Apply(Three());
    // Four more surfaces for the same layout: CloseAll forgot the old one, so nothing counted as
    // equal or kept.
    QCOMPARE(f.made.size(), size_t(8));
  }

  // A page may answer a callback with a new layout at once: the strip or
  // split view that raised it must outlive the apply that drops it.
  void LayoutAppliedFromInsideCallbacks() {
    Fixture f;
    // Drops pane B while the strip of B is still inside the call that raised this.
    f.tree->on_close_tab = [&](const std::string&) { f.tree->Apply(L(P("A", {{"a1", "s1"}}, "a1"))); };
    f.tree->on_resize = [&](const std::vector<uint32_t>&, double) { f.tree->Apply(Three()); };
    f.tree->Apply(Three());
    QPointer<PaneLeafView> b = f.Leaf("B");
    f.Strip("B").actions().on_close("b1");
    QCOMPARE(f.tree->content(), f.Leaf("A"));
    // The leaf is out of the tree's map as soon as the callback returns; the widget itself goes
    // below, when the event loop runs.
    QVERIFY(f.Leaf("B") == nullptr);
    QTRY_VERIFY(b.isNull());

    f.tree->Apply(L(S(P("A", {{"a1", "s1"}}, "a1"), P("B", {{"b1", "s3"}}, "b1"))));
    QPointer<PaneSplitView> split = f.tree->splits()[0];
    auto mouse = [&](QEvent::Type type, int x) {
      QPointF at = split->handle()->mapFrom(split.data(), QPointF(x, 50));
      QMouseEvent e(type, at, split->handle()->mapToGlobal(at),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(split->handle(), &e);
    };
    mouse(QEvent::MouseButtonPress, 500);
    // The layout given in answer has another shape, so the rebuild drops this split view in the
    // middle of its own mouse handling.
    mouse(QEvent::MouseMove, 300);  // reported, and answered with three panes
    QVERIFY(f.tree->splits()[0] != split.data());
    // The button is still down on a split view already dropped from the tree, so it must cope with
    // a release too.
    if (split) mouse(QEvent::MouseButtonRelease, 300);
    QTRY_VERIFY(split.isNull());
    QCOMPARE(f.tree->splits().size(), size_t(2));
  }

  // A rename that a layout ends reports during the apply; a layout given
  // in answer is applied after it, not inside it.
  void LayoutAppliedWhileApplying() {
    Fixture f;
    f.tree->Apply(Three());
    f.tree->BeginRename("a1");
    f.Strip("A").SetTyped("x");
    int done = 0;
    f.tree->on_rename_done = [&] {
      ++done;
      // Called from inside ApplyNow, so it only fills pending_; the outer Apply takes it up once
      // the layout with B focused is fully in place.
      f.tree->Apply(L(P("C", {{"c1", "s4"}}, "c1"), "C"));
    };
    f.tree->Apply(Three(0.5, 0.5, "B"));  // A loses the focus: its rename ends
    // One report: the rename had already ended when the second layout removed the leaf of A.
    QCOMPARE(done, 1);
    QCOMPARE(f.tree->content(), f.Leaf("C"));
    QVERIFY(f.Leaf("A") == nullptr);
    QCOMPARE(f.tree->layout()->focused_pane(), std::string("C"));
    // a1, a2 and b1 went with their panes, while c1 kept its surface through both layouts.
    QCOMPARE(f.closed.size(), size_t(3));
  }

  void ShowNumbersReachesEveryStrip() {
    Fixture f;
    f.tree->Apply(Three());
    f.tree->SetShowNumbers(true);
    // These strips existed before the call, so SetShowNumbers reached them directly.
    QVERIFY(f.Strip("A").show_numbers() && f.Strip("C").show_numbers());
    f.tree->Apply(L(S(P("A", {{"a1", "s1"}}, "a1"), P("N")), "A"));
    // N appeared after the call and got the setting from MakeLeaf.
    QVERIFY(f.Strip("N").show_numbers());
  }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so the code moc
// generates for it has to be included below.
QTEST_MAIN(PaneTreeViewTest)
#include "pane_tree_view_test.moc"
