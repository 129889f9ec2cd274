// The toolbar's state over its inputs as a table, what it reads of the
// mirror and the sidebar, and the back menu's entries.
#include "app/Corvane/Window/toolbar_state.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "app/Corvane/Shortcuts/linux_keys.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_fixture.h"
#include "app/Corvane/Window/back_entries.h"

namespace v1 = corvane::v1;
using corvane::sidebar::SidebarController;
using corvane::sidebar::testing::Fixture;
using corvane::window::BackEntries;
using corvane::window::BackEntry;
using corvane::window::LinkState;
using corvane::window::MirrorInputs;
using corvane::window::MirrorInputsOf;
using corvane::window::ToolbarInputs;
using corvane::window::ToolbarState;
using corvane::window::ToolbarStateOf;

namespace {

// The visible facts of a state in one line; "!" marks a disabled or
// hidden item.
std::string Describe(const ToolbarState& s) {
  // A disabled or hidden item keeps its name behind the mark, so a hidden pill still shows its
  // text, as in "!3 waiting".
  auto flag = [](bool on, const std::string& name) { return (on ? "" : "!") + name; };
  std::string out = flag(s.back_enabled, "back") + " " + flag(s.forward_enabled, "fwd") + " " + s.sidebar_label + " " +
                    flag(s.leading_space_shown, "space") + " " + flag(s.add_project_enabled, "add") + " " +
                    flag(s.capsule_shown, "capsule") + " " + flag(s.waiting_shown, s.waiting_text) + " " +
                    flag(s.header.has_value(), "header") + " " + flag(s.diff_shown, "diff") + " " +
                    flag(s.open_in_enabled, "open") + " " + flag(s.bell_enabled, "bell") + " [" + s.bell_tooltip +
                    "] " + s.inspector_label;
  return out;
}

// Only the path varies, since it decides whether the folder is set and "open" enabled. The id and
// name are fixed.
v1::Workspace Shown(const std::string& path) {
  v1::Workspace w;
  w.set_id("w");
  w.set_name("w");
  w.set_path(path);
  return w;
}

}  // namespace

// Checks the toolbar's logic on plain values and on the mirror fixture, without creating a widget.
class ToolbarStateTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Compares the whole line of each case, so an item that changes by accident fails the test even
  // in a case about something else.
  void States() {
    struct Case {
      const char* name;
      ToolbarInputs in;
      std::string want;
    };
    v1::Workspace with_diff = Shown("/src/w");
    // Added lines alone make a diff summary; the files and removed counts stay 0.
    with_diff.mutable_diff()->set_added(2);
    v1::Workspace with_marks = Shown("/src/w");
    with_marks.set_branch("feat");
    with_marks.mutable_git()->set_upstream("origin/feat");
    // One commit ahead of the upstream gives a git mark, while no diff is set on this workspace.
    with_marks.mutable_git()->set_ahead_upstream(1);
    v1::Workspace zero_diff = Shown("");
    // Calling mutable_diff makes the message present with all counts 0. This differs from a
    // workspace with no diff at all, yet the item must stay hidden for both.
    zero_diff.mutable_diff();

    // Leaving out nav gives an empty history, hence "!back !fwd" in most rows.
    auto in = [](MirrorInputs m, LinkState link, bool sidebar_collapsed, bool inspector_collapsed,
                 corvane::window::Navigation nav = {}) {
      return ToolbarInputs{std::move(m), link, sidebar_collapsed, inspector_collapsed, std::move(nav)};
    };
    // The first braces are MirrorInputs in order: waiting, unread, shown, project name. For
    // example {3, 2, {}, {}} with the sidebar collapsed gives "3 waiting" without a mark and "2
    // unread notifications", but "!header", "!diff" and "!open" because no workspace is shown.
    const Case cases[] = {
        {"sidebar shown: waiting hidden whatever the count", in({3, 0, {}, {}}, LinkState::kConnected, false, true),
         "!back !fwd Hide Sidebar space add !capsule !3 waiting !header !diff !open bell [0 unread notifications] "
         "Show Inspector"},
        {"collapsed with none waiting", in({0, 1, {}, {}}, LinkState::kConnected, true, false),
         "!back !fwd Show Sidebar !space add !capsule !0 waiting !header !diff !open bell [1 unread notification] "
         "Hide Inspector"},
        {"collapsed with three waiting", in({3, 2, {}, {}}, LinkState::kConnected, true, true, {true, true, {"a"}}),
         "back fwd Show Sidebar !space add !capsule 3 waiting !header !diff !open bell [2 unread notifications] "
         "Show Inspector"},
        {"not connected: add and bell off, capsule on", in({0, 0, {}, {}}, LinkState::kReconnecting, false, true),
         "!back !fwd Hide Sidebar space !add capsule !0 waiting !header !diff !open !bell [0 unread notifications] "
         "Show Inspector"},
        {"not responding is not connected either", in({0, 0, {}, {}}, LinkState::kNotResponding, false, true),
         "!back !fwd Hide Sidebar space !add capsule !0 waiting !header !diff !open !bell [0 unread notifications] "
         "Show Inspector"},
        {"a workspace without diff or marks", in({0, 0, Shown("/src/w"), "app"}, LinkState::kConnected, false, true),
         "!back !fwd Hide Sidebar space add !capsule !0 waiting header !diff open bell [0 unread notifications] "
         "Show Inspector"},
        {"a diff shows the item", in({0, 0, with_diff, {}}, LinkState::kConnected, false, true),
         "!back !fwd Hide Sidebar space add !capsule !0 waiting header diff open bell [0 unread notifications] "
         "Show Inspector"},
        {"git marks alone show it", in({0, 0, with_marks, {}}, LinkState::kConnected, false, true),
         "!back !fwd Hide Sidebar space add !capsule !0 waiting header diff open bell [0 unread notifications] "
         "Show Inspector"},
        {"an empty path and an all-zero diff", in({0, 0, zero_diff, {}}, LinkState::kConnected, false, true),
         "!back !fwd Hide Sidebar space add !capsule !0 waiting header !diff !open bell [0 unread notifications] "
         "Show Inspector"},
    };
    for (const Case& c : cases) {
      // QCOMPARE returns from the test function at the first mismatch, so later cases do not run
      // after a failure.
      QCOMPARE(Describe(ToolbarStateOf(c.in)), c.want);
    }
  }

  // The expected tooltips are built with NativeChord rather than written out, so changing a chord
  // in the shortcut table does not break this test. The inspector's label is "Show" because
  // ToolbarInputs starts with it collapsed.
  void TextsCarryTheLinuxChords() {
    ToolbarInputs in;
    in.mirror.unread = 5;
    in.sidebar_collapsed = true;
    ToolbarState s = ToolbarStateOf(in);
    using corvane::shortcuts::NativeChord;
    using corvane::shortcuts::ShortcutId;
    QCOMPARE(s.sidebar_tooltip, "Show Sidebar (" + NativeChord(ShortcutId::kToggleSidebar).toStdString() + ")");
    QCOMPARE(s.inspector_tooltip, "Show Inspector (" + NativeChord(ShortcutId::kToggleInspector).toStdString() + ")");
    QCOMPARE(s.bell_accessible, std::string("Notifications, 5 unread"));
    QCOMPARE(s.bell_badge, 5);
    QCOMPARE(ToolbarStateOf(ToolbarInputs{}).bell_badge, 0);
  }

  // Uses one project with a name and one without, and a workspace with two sessions, to check what
  // each kind of selection yields.
  void ReadsTheSelectedRowsWorkspace() {
    QTemporaryDir dir;
    QSettings defaults(dir.filePath("d.ini"), QSettings::IniFormat);
    Fixture f;
    f.Project("p", "app");
    auto& w = f.Workspace("w1", "p");
    w.set_path("/src/w1");
    w.mutable_activity()->set_severity(v1::SEVERITY_WAITING);
    // The empty name is deliberate: it must come back as an empty string, not as a missing one.
    f.Project("q", "");
    f.Workspace("w2", "q");
    f.Session("s1", "w1", 1);
    f.Session("s2", "w1", 2);
    // A notification with only an id still counts as unread, since the count is the size of the
    // mirror's list.
    auto& n = *f.snapshot().add_notifications();
    n.set_id("n1");
    const auto& state = f.State();
    SidebarController sidebar(state, defaults);

    // Nothing is selected yet. The counts must be filled all the same, as they do not depend on
    // the selection.
    MirrorInputs none = MirrorInputsOf(state, sidebar);
    QVERIFY(!none.shown);
    QCOMPARE(none.waiting, 1);
    QCOMPARE(none.unread, 1);

    // A session row shows its workspace.
    sidebar.Select("w1/s2", true);
    MirrorInputs m = MirrorInputsOf(state, sidebar);
    QVERIFY(m.shown);
    QCOMPARE(m.shown->id(), std::string("w1"));
    QCOMPARE(m.project_name.value_or("-"), std::string("app"));

    sidebar.Select("w2", true);
    m = MirrorInputsOf(state, sidebar);
    QVERIFY(m.shown);
    QCOMPARE(m.shown->id(), std::string("w2"));
    // The "-" fallback tells the two cases apart: an unset name would read "-", while this
    // project's empty name reads "".
    QCOMPARE(m.project_name.value_or("-"), std::string(""));
  }

  // Checks which ids become entries, how each is titled, and how the dot follows the connection.
  void BackMenu() {
    Fixture f;
    f.Project("p", "app");
    f.Project("q", "");
    auto& checkout = f.Workspace("c", "p");
    checkout.set_kind(v1::WORKSPACE_KIND_CHECKOUT);
    checkout.set_name("checkout");
    // A checkout is titled by its branch, so this one reads "main" although its name is
    // "checkout". The next one has no branch and falls back to its name.
    checkout.set_branch("main");
    auto& bare = f.Workspace("b", "q");
    bare.set_kind(v1::WORKSPACE_KIND_CHECKOUT);
    bare.set_name("checkout");
    auto& tree = f.Workspace("t", "p");
    // This workspace is not a checkout, so its branch must not become its title: the entry reads
    // "t", not "feat".
    tree.set_branch("feat");
    tree.mutable_activity()->set_severity(v1::SEVERITY_WORKING);
    tree.mutable_activity()->set_status(v1::SESSION_STATUS_WORKING);
    // Its project is not in the mirror, so the entry has no subtitle. The title holds a
    // right-to-left override and an escape character, which must come out as the visible U+FFFD
    // and U+241B rather than act on the text around them.
    auto& hostile = f.Workspace("h", "nowhere");
    hostile.set_title("evil\u202Etxt.exe\x1b[0m");

    f.State();
    f.Mirror().Apply(corvane::orvikclient::StreamUpdate::Disconnected());
    // "gone" is in no project and has no workspace, so it must be left out. The other entries keep
    // the order of the ids given.
    std::vector<BackEntry> entries = BackEntries({"t", "gone", "c", "b", "h"}, f.Mirror());
    std::string got;
    // Joins each entry as id:title/subtitle/dot, with "-" for a missing subtitle, so that one
    // comparison covers order and content.
    for (const BackEntry& e : entries) {
      got += e.workspace_id + ":" + e.title + "/" + e.subtitle.value_or("-") + "/" + e.dot.label + " ";
    }
    // Not connected: every dot says so.
    QCOMPARE(got, std::string("t:t/app/Not connected c:main/app/Not connected b:checkout/-/Not connected "
                              "h:evil\uFFFDtxt.exe\u241b[0m/-/Not connected "));

    // No new snapshot is applied, so this also shows that the workspaces outlast a disconnect. The
    // dot now follows the workspace's own activity again.
    f.Mirror().Apply(corvane::orvikclient::StreamUpdate::Reconnected());
    entries = BackEntries({"t"}, f.Mirror());
    QCOMPARE(entries.at(0).dot.label, std::string("Working"));
    QVERIFY(entries.at(0).dot.filled);
    // An empty history gives an empty menu.
    QVERIFY(BackEntries({}, f.Mirror()).empty());
  }
};

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc file is
// included because the Q_OBJECT class is defined in this .cc file.
QTEST_GUILESS_MAIN(ToolbarStateTest)
#include "toolbar_state_test.moc"
