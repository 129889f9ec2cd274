// The layout tables: commands and key bindings to edits, renames, the
// zoomed path walk, the queries, and the plan between two layouts.
#include <QTest>
#include <string>
#include <vector>

#include "app/Corvane/State/layout_actions.h"
#include "app/Corvane/State/layout_diff.h"
#include "app/Corvane/State/layout_fixture.h"
#include "app/Corvane/State/layout_query.h"

// Lets a layout be a table column, as QTest keeps the values in a QVariant; the macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(corvane::v1::PaneLayout)

namespace v1 = corvane::v1;
namespace LayoutActions = corvane::state::LayoutActions;
namespace LayoutDiff = corvane::state::LayoutDiff;
using corvane::shortcuts::IdFromRawValue;
using corvane::state::testing::L;
using corvane::state::testing::P;
using corvane::state::testing::S;
using corvane::state::testing::TabSpec;
using corvane::vitrel::BindingAction;
using corvane::vitrel::ToLayoutAction;

namespace {

// The tabs are t1 to tn with sessions s1 to sn, so an expected tab id can be read off its number.
// The pane is copied out on return, before the temporary node that holds it is gone.
v1::Pane PaneWithTabs(int n) {
  std::vector<TabSpec> tabs;
  for (int i = 1; i <= n; ++i) tabs.push_back({"t" + std::to_string(i), "s" + std::to_string(i), ""});
  return P("P", tabs).pane();
}

// The text form leaves out fields at their default value: a right split shows no "before: false",
// and the next tab reads just "next_tab { }".
QString Text(const std::optional<v1::LayoutEdit>& e) {
  return e ? QString::fromStdString(e->ShortDebugString()) : QStringLiteral("none");
}

// A std::set iterates in sorted order, so the expected lists must be written sorted by id, not in
// tree order.
QStringList Ids(const std::set<std::string>& ids) {
  QStringList out;
  for (const std::string& id : ids) out << QString::fromStdString(id);
  return out;
}

}  // namespace

class LayoutTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void CommandEdit_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("tabs");
    QTest::addColumn<QString>("want");
    QTest::newRow("splitLeft") << "splitLeft" << 1
                               << "split { pane_id: \"P\" direction: SPLIT_DIRECTION_HORIZONTAL before: true }";
    QTest::newRow("splitRight") << "splitRight" << 1
                                << "split { pane_id: \"P\" direction: SPLIT_DIRECTION_HORIZONTAL }";
    QTest::newRow("splitDown") << "splitDown" << 1 << "split { pane_id: \"P\" direction: SPLIT_DIRECTION_VERTICAL }";
    QTest::newRow("splitUp") << "splitUp" << 1
                             << "split { pane_id: \"P\" direction: SPLIT_DIRECTION_VERTICAL before: true }";
    QTest::newRow("focusLeft") << "focusLeft" << 1 << "focus_direction { direction: DIRECTION_LEFT }";
    QTest::newRow("focusRight") << "focusRight" << 1 << "focus_direction { direction: DIRECTION_RIGHT }";
    QTest::newRow("focusUp") << "focusUp" << 1 << "focus_direction { direction: DIRECTION_UP }";
    QTest::newRow("focusDown") << "focusDown" << 1 << "focus_direction { direction: DIRECTION_DOWN }";
    // The braces are empty but present, which shows that the edit was chosen although it has no
    // fields.
    QTest::newRow("toggleZoom") << "toggleZoom" << 1 << "toggle_zoom { }";
    QTest::newRow("equalize") << "equalize" << 1 << "equalize { }";
    // A pane without tabs still gets a new one, since the edit needs only the pane's id.
    QTest::newRow("newShellTab") << "newShellTab" << 0 << "new_tab { pane_id: \"P\" }";
    QTest::newRow("nextTab") << "nextTab" << 2 << "next_tab { }";
    QTest::newRow("previousTab") << "previousTab" << 2 << "next_tab { previous: true }";
    QTest::newRow("selectTab1") << "selectTab1" << 3 << "select_tab { tab_id: \"t1\" }";
    // Number 4 is past the end and becomes min(4, 2) - 1 = 1, the second tab.
    QTest::newRow("selectTab4 of two") << "selectTab4" << 2 << "select_tab { tab_id: \"t2\" }";
    QTest::newRow("selectTab4 of none") << "selectTab4" << 0 << "none";
    // The ninth slot means tab nine, not the last one, so the pane has twelve tabs to tell the two
    // apart.
    QTest::newRow("selectTab9 of twelve") << "selectTab9" << 12 << "select_tab { tab_id: \"t9\" }";
    // This command and those below are known ids but have neither a case in Edit nor a place among
    // the tab slots.
    QTest::newRow("closeTab") << "closeTab" << 2 << "none";
    QTest::newRow("renameTab") << "renameTab" << 2 << "none";
    QTest::newRow("newAgentSession") << "newAgentSession" << 2 << "none";
    QTest::newRow("selectWorkspace1") << "selectWorkspace1" << 2 << "none";
    QTest::newRow("find") << "find" << 2 << "none";
  }
  void CommandEdit() {
    QFETCH(QString, command);
    QFETCH(int, tabs);
    QFETCH(QString, want);
    auto id = IdFromRawValue(command.toStdString());
    // A misspelt command stops here; the dereference below needs a value.
    QVERIFY(id.has_value());
    QCOMPARE(Text(LayoutActions::Edit(*id, PaneWithTabs(tabs))), want);
  }

  // Key bindings go through their text form, as the terminal's
  // configuration writes them, and must match the command they stand for.
  void BindingEdit_data() {
    QTest::addColumn<QString>("binding");
    QTest::addColumn<int>("tabs");
    // A command name is compared by the edit it gives on the same pane, which ties the binding to
    // the shortcut without writing the edit twice.
    QTest::addColumn<QString>("same_as");  // a command, or the edit's text
    QTest::newRow("new_split:left") << "new_split:left" << 1 << "splitLeft";
    QTest::newRow("new_split:right") << "new_split:right" << 1 << "splitRight";
    QTest::newRow("new_split:up") << "new_split:up" << 1 << "splitUp";
    QTest::newRow("new_split:down") << "new_split:down" << 1 << "splitDown";
    QTest::newRow("goto_split:left") << "goto_split:left" << 1 << "focusLeft";
    QTest::newRow("goto_split:right") << "goto_split:right" << 1 << "focusRight";
    QTest::newRow("goto_split:up") << "goto_split:up" << 1 << "focusUp";
    QTest::newRow("goto_split:down") << "goto_split:down" << 1 << "focusDown";
    QTest::newRow("goto_tab:2") << "goto_tab:2" << 3 << "select_tab { tab_id: \"t2\" }";
    // The same limit as for the shortcuts: min(7, 3) - 1 = 2 selects t3.
    QTest::newRow("goto_tab:7 of three") << "goto_tab:7" << 3 << "select_tab { tab_id: \"t3\" }";
    QTest::newRow("next_tab") << "next_tab" << 3 << "nextTab";
    QTest::newRow("previous_tab") << "previous_tab" << 3 << "previousTab";
    QTest::newRow("last_tab of three") << "last_tab" << 3 << "select_tab { tab_id: \"t3\" }";
    // The last tab is asked for by the tab count, here 0, and SelectTab gives none for numbers
    // below one.
    QTest::newRow("last_tab of none") << "last_tab" << 0 << "none";
    QTest::newRow("toggle_split_zoom") << "toggle_split_zoom" << 1 << "toggleZoom";
    QTest::newRow("equalize_splits") << "equalize_splits" << 1 << "equalize";
    QTest::newRow("new_tab") << "new_tab" << 1 << "newShellTab";
    // The binding does become a LayoutAction, so the checks in BindingEdit pass; it is Edit that
    // returns none for it.
    QTest::newRow("close_tab") << "close_tab" << 1 << "none";
  }
  void BindingEdit() {
    QFETCH(QString, binding);
    QFETCH(int, tabs);
    QFETCH(QString, same_as);
    auto parsed = BindingAction::Parse(binding.toStdString());
    QVERIFY(parsed.ok());
    auto action = ToLayoutAction(*parsed);
    QVERIFY(action.has_value());
    v1::Pane pane = PaneWithTabs(tabs);
    QString want = same_as;
    // Text that is no command name, such as "none" or a written-out select_tab, gives no id here
    // and is compared as it stands.
    if (auto id = IdFromRawValue(same_as.toStdString())) want = Text(LayoutActions::Edit(*id, pane));
    QCOMPARE(Text(LayoutActions::Edit(*action, pane)), want);
  }

  // An index below one reaches SelectTab only through a LayoutAction made
  // by hand: the binding parser refuses it.
  void SelectTabBelowOne() {
    corvane::vitrel::LayoutAction a;
    a.kind = corvane::vitrel::LayoutAction::Kind::kGotoTab;
    a.tab = {corvane::vitrel::TabTarget::Kind::kIndex, 0};
    // The zero travels through the kGotoTab case into SelectTab; the -1 below calls SelectTab
    // directly.
    QCOMPARE(Text(LayoutActions::Edit(a, PaneWithTabs(3))), QStringLiteral("none"));
    QCOMPARE(Text(LayoutActions::SelectTab(-1, PaneWithTabs(3))), QStringLiteral("none"));
  }

  void Rename_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("want");
    // The blanks and the newline are trimmed before the comparison, so what is left equals the
    // title and nothing is sent.
    QTest::newRow("own title with blanks") << "build" << "  build \n" << "none";
    // The text form leaves out the empty title.
    QTest::newRow("blanks on a titled tab") << "build" << " \t\n" << "rename_tab { tab_id: \"t\" }";
    // Trimming leaves an empty title, which the tab has already, so there is nothing to clear.
    QTest::newRow("blanks on an untitled tab") << "" << "   " << "none";
    // The no-break space passes through UTF-8 on its way into Rename and is still trimmed as white
    // space, as are the carriage return and newline.
    QTest::newRow("new title trimmed") << "" << "\u00a0 tests\r\n" << "rename_tab { tab_id: \"t\" title: \"tests\" }";
    QTest::newRow("inner blanks kept") << "a" << " a  b " << "rename_tab { tab_id: \"t\" title: \"a  b\" }";
  }
  void Rename() {
    QFETCH(QString, title);
    QFETCH(QString, typed);
    QFETCH(QString, want);
    v1::TabItem tab;
    tab.set_id("t");
    tab.set_title(title.toStdString());
    QCOMPARE(Text(LayoutActions::Rename(tab, typed.toStdString())), want);
  }

  void ZoomedPane_data() {
    QTest::addColumn<QList<uint>>("path");
    QTest::addColumn<QString>("want");
    // In the tree A | (B | C), step 1 goes to the right-hand split and step 0 to its first child,
    // B.
    QTest::newRow("[1, 0]") << QList<uint>{1, 0} << "B";
    QTest::newRow("[0]") << QList<uint>{0} << "A";
    // A step other than 0 means the second child, so 7 acts like 1 and the path leads to C.
    QTest::newRow("[7, 1]") << QList<uint>{7, 1} << "C";
    QTest::newRow("[1] is a split") << QList<uint>{1} << "none";
    // Step 0 already reaches pane A, and the second step has no split to enter. The path is
    // refused as a whole and does not settle for A.
    QTest::newRow("[0, 0] passes a pane") << QList<uint>{0, 0} << "none";
    QTest::newRow("[] zooms nothing") << QList<uint>{} << "none";
    QTest::newRow("[1, 1, 0] passes a pane") << QList<uint>{1, 1, 0} << "none";
  }
  void ZoomedPane() {
    QFETCH(QList<uint>, path);
    QFETCH(QString, want);
    v1::PaneLayout l = L(S(P("A"), S(P("B"), P("C"))), "", std::vector<uint32_t>(path.begin(), path.end()));
    auto got = corvane::state::ZoomedPane(l);
    QCOMPARE(got ? QString::fromStdString(*got) : QStringLiteral("none"), want);
  }

  void ZoomedPaneOfEmptyNodes() {
    v1::PaneLayout none;
    // The path is not empty, so it is the missing root that gives none here.
    none.add_zoomed_path(0);
    QVERIFY(!corvane::state::ZoomedPane(none));
    v1::SplitNode half;  // a split with one child: the other is an empty node
    half.mutable_split()->mutable_first()->mutable_pane()->set_id("A");
    // Step 1 leads to the child that was not set; it is neither pane nor split, so the walk ends
    // without a pane.
    QVERIFY(!corvane::state::ZoomedPane(L(half, "", {1})));
    QCOMPARE(*corvane::state::ZoomedPane(L(half, "", {0})), std::string("A"));
  }

  void Queries() {
    // The tree repeats things on purpose: two panes are called A, session s2 is shown by a2 and
    // b1, and B selects a tab it does not have.
    v1::PaneLayout l = L(S(P("A", {{"a1", "s1"}, {"a2", "s2"}}, "a2"),
                           S(P("B", {{"b1", "s2"}}, "x"), P("A", {{"c1", "s3"}}))),
                         "A");
    QStringList tabs;
    for (const v1::TabItem* t : corvane::state::Tabs(l)) tabs << QString::fromStdString(t->id());
    QCOMPARE(tabs, (QStringList{"a1", "a2", "b1", "c1"}));
    // The first of two panes with one id, and the first tab of a session.
    QCOMPARE(corvane::state::Pane(l, "A")->tabs(0).id(), std::string("a1"));
    // The tab lies in the second pane called A, which a lookup by pane id would not reach; its
    // first tab tells the two apart.
    QCOMPARE(corvane::state::PaneHolding(l, "c1")->tabs(0).id(), std::string("c1"));
    QCOMPARE(corvane::state::TabForSession(l, "s2")->id(), std::string("a2"));
    // The focus names A, and the first pane of that id selects a2.
    QCOMPARE(corvane::state::FocusedTab(l)->id(), std::string("a2"));
    QVERIFY(!corvane::state::Pane(l, "Z"));
    QVERIFY(!corvane::state::PaneHolding(l, "zz"));
    QVERIFY(!corvane::state::TabForSession(l, "s9"));
    // A focused pane whose selection names no tab, an unknown focused pane,
    // and no focus at all.
    l.set_focused_pane("B");
    QVERIFY(!corvane::state::FocusedTab(l));
    l.set_focused_pane("Z");
    QVERIFY(!corvane::state::FocusedTab(l));
    // The pane's id is empty just like the focus. They would match and give tab t if FocusedTab
    // did not turn down an empty focus first.
    v1::PaneLayout unnamed = L(P("", {{"t", "s"}}, "t"), "");
    QVERIFY(!corvane::state::FocusedTab(unnamed));
    QVERIFY(corvane::state::Tabs(v1::PaneLayout()).empty());
  }

  void Plan_data() {
    // A column cannot stand for a missing layout, so this flag makes Plan pass a null pointer and
    // ignore old_layout.
    QTest::addColumn<bool>("has_old");
    QTest::addColumn<v1::PaneLayout>("old_layout");
    QTest::addColumn<v1::PaneLayout>("new_layout");
    QTest::addColumn<QStringList>("keep");
    QTest::addColumn<QStringList>("open");  // "tab=session" in order
    QTest::addColumn<QStringList>("close");
    const v1::PaneLayout two = L(S(P("A", {{"t1", "s1"}, {"t2", "s2"}}, "t1"), P("B", {{"t3", "s3"}}, "t3")), "B");
    QTest::newRow("from nothing") << false << v1::PaneLayout() << two << QStringList{}
                                  << QStringList{"t1=s1", "t2=s2", "t3=s3"} << QStringList{};
    QTest::newRow("equal") << true << two << two << QStringList{"t1", "t2", "t3"} << QStringList{} << QStringList{};
    // Tab t2 goes from pane A to B with its session unchanged. Tabs are matched without regard to
    // their pane, so all three stay and nothing is opened or closed.
    QTest::newRow("tab moved across panes")
        << true << two << L(S(P("A", {{"t1", "s1"}}, "t1"), P("B", {{"t2", "s2"}, {"t3", "s3"}}, "t2")), "B")
        << QStringList{"t1", "t2", "t3"} << QStringList{} << QStringList{};
    // Tab t2 now shows s9 in place of s2, so its id is expected in both lists: opened with the new
    // session and closed for the old one.
    QTest::newRow("session replaced")
        << true << two << L(S(P("A", {{"t1", "s1"}, {"t2", "s9"}}, "t1"), P("B", {{"t3", "s3"}}, "t3")), "B")
        << QStringList{"t1", "t3"} << QStringList{"t2=s9"} << QStringList{"t2"};
    // Tab t1 is gone and t4 is new, with a session of its own; t2 and t3 are untouched by the
    // change beside them.
    QTest::newRow("tab closed, tab opened")
        << true << two << L(S(P("A", {{"t4", "s4"}, {"t2", "s2"}}, "t2"), P("B", {{"t3", "s3"}}, "t3")), "")
        << QStringList{"t2", "t3"} << QStringList{"t4=s4"} << QStringList{"t1"};
    // A layout without a root has no tabs, so every old surface goes. This mirrors the first row,
    // where the old side is missing.
    QTest::newRow("to no root") << true << two << v1::PaneLayout() << QStringList{} << QStringList{}
                                << QStringList{"t1", "t2", "t3"};
    // Of two old tabs with one id the later decides.
    QTest::newRow("duplicate old id")
        << true << L(S(P("A", {{"t1", "s1"}}), P("B", {{"t1", "s2"}}))) << L(P("A", {{"t1", "s2"}}))
        << QStringList{"t1"} << QStringList{} << QStringList{};
  }
  void Plan() {
    QFETCH(bool, has_old);
    QFETCH(v1::PaneLayout, old_layout);
    QFETCH(v1::PaneLayout, new_layout);
    QFETCH(QStringList, keep);
    QFETCH(QStringList, open);
    QFETCH(QStringList, close);
    LayoutDiff::Plan plan = LayoutDiff::MakePlan(has_old ? &old_layout : nullptr, new_layout);
    QCOMPARE(Ids(plan.keep_tabs), keep);
    QStringList opened;
    // The order is compared as it comes, unlike the sorted id sets, because open_tabs promises
    // tree order.
    for (const auto& [tab, session] : plan.open_tabs) opened << QString::fromStdString(tab + "=" + session);
    QCOMPARE(opened, open);
    QCOMPARE(Ids(plan.close_tabs), close);
  }

  void PlanSelectionFocusZoom() {
    // The zoom path 1, 0 takes the root's second child and then that split's first, which is pane
    // B. B has no tabs but still names a selection.
    v1::PaneLayout l =
        L(S(P("A", {{"t1", "s1"}}, "t1"), S(P("B", {}, "gone"), P("A", {{"t2", "s2"}}, "t2"))), "B", {1, 0});
    LayoutDiff::Plan plan = LayoutDiff::MakePlan(nullptr, l);
    // The later pane of a repeated id wins the selection entry.
    QCOMPARE(plan.selected, (std::map<std::string, std::string>{{"A", "t2"}, {"B", "gone"}}));
    QCOMPARE(plan.focused, std::optional<std::string>("B"));
    QCOMPARE(plan.zoomed, std::optional<std::string>("B"));
    // An empty focus and an empty path must come out as no value, not as an empty id.
    l.set_focused_pane("");
    l.clear_zoomed_path();
    plan = LayoutDiff::MakePlan(nullptr, l);
    QVERIFY(!plan.focused);
    QVERIFY(!plan.zoomed);
  }
};

// The tables need only a QCoreApplication, so no display is required.
QTEST_GUILESS_MAIN(LayoutTest)
#include "layout_test.moc"
