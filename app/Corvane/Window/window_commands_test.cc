// The enabling rules as one table over the window states they tell apart:
// for each state, exactly which of the 64 commands are enabled, and the
// titles and check mark the items take.
#include "app/Corvane/Window/window_commands.h"

#include <QDialog>
#include <QTest>
#include <QWidget>
#include <set>

using corvane::shortcuts::AllIds;
using corvane::shortcuts::ShortcutId;
using namespace corvane::window;

namespace {

using Ids = std::set<ShortcutId>;

// Every command but those named.
// Every command but those, and never Split Left, Split Up or Equalize:
// greyed in the menu as in the palette.
Ids AllBut(const Ids& left_out) {
  Ids out;
  for (ShortcutId id : AllIds()) {
    if (!left_out.count(id)) out.insert(id);
  }
  for (ShortcutId id : {ShortcutId::kSplitLeft, ShortcutId::kSplitUp, ShortcutId::kEqualize}) out.erase(id);
  return out;
}

const Ids kNeedDaemon = {ShortcutId::kNewWorkspace, ShortcutId::kNewWorkspaceSheet, ShortcutId::kAddProject,
                         ShortcutId::kProjectSettings, ShortcutId::kNewShellTab, ShortcutId::kNewAgentSession,
                         ShortcutId::kArchiveWorkspace, ShortcutId::kDeleteWorkspace, ShortcutId::kCleanup,
                         ShortcutId::kSplitRight, ShortcutId::kSplitDown, ShortcutId::kSplitLeft,
                         ShortcutId::kSplitUp};

// Everything that enables a command holds.
CommandState Everything() {
  CommandState s;
  s.connected = true;
  s.can_go_back = s.can_go_forward = s.can_close_tab = s.has_selection = s.search_active = true;
  return s;
}

}  // namespace

Q_DECLARE_METATYPE(CommandState)
Q_DECLARE_METATYPE(Ids)

class WindowCommandsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void Enabling_data() {
    QTest::addColumn<CommandState>("state");
    QTest::addColumn<Ids>("enabled");
    CommandState s = Everything();
    QTest::newRow("main, everything at hand") << s << AllBut({});

    s = Everything();
    s.front = FrontWindow::kOtherWindow;
    QTest::newRow("settings window in front")
        << s << Ids{ShortcutId::kShowMainWindow, ShortcutId::kShowUsage, ShortcutId::kSettings, ShortcutId::kCloseTab};

    s = Everything();
    s.front = FrontWindow::kOtherSheet;
    QTest::newRow("a sheet of another window") << s << Ids{ShortcutId::kShowMainWindow};

    s = Everything();
    s.window_free = false;
    QTest::newRow("a sheet on the main window") << s << Ids{ShortcutId::kShowMainWindow};

    s = Everything();
    s.palette_key = true;
    QTest::newRow("palette focused") << s << Ids{ShortcutId::kSwitchWorkspace, ShortcutId::kCommandPalette};

    s = Everything();
    s.connected = false;
    QTest::newRow("daemon disconnected") << s << AllBut(kNeedDaemon);

    s = Everything();
    s.can_go_back = s.can_go_forward = s.can_close_tab = s.has_selection = s.search_active = false;
    QTest::newRow("nothing selected, no tab, no search, no history")
        << s
        << AllBut({ShortcutId::kNavigateBack, ShortcutId::kNavigateForward, ShortcutId::kCloseTab,
                   ShortcutId::kArchiveWorkspace, ShortcutId::kDeleteWorkspace, ShortcutId::kFindNext,
                   ShortcutId::kFindPrevious});

    // The history decides Back and Forward even without the daemon.
    s = Everything();
    s.connected = false;
    s.can_go_forward = false;
    Ids back_only = AllBut(kNeedDaemon);
    back_only.erase(ShortcutId::kNavigateForward);
    QTest::newRow("disconnected, back only") << s << back_only;
  }
  void Enabling() {
    QFETCH(CommandState, state);
    QFETCH(Ids, enabled);
    for (ShortcutId id : AllIds()) {
      QVERIFY2(Validate(id, state).enabled == (enabled.count(id) != 0),
               corvane::shortcuts::RawValue(id).data());
    }
  }

  void TitlesAndCheckMark() {
    CommandState s = Everything();
    QCOMPARE(Validate(ShortcutId::kCloseTab, s).title, std::optional<std::string>("Close Tab"));
    QCOMPARE(Validate(ShortcutId::kToggleInspector, s).title, std::optional<std::string>("Show Inspector"));
    QCOMPARE(Validate(ShortcutId::kArchivedWorkspaces, s).checked, std::optional<bool>(false));
    QCOMPARE(Validate(ShortcutId::kSplitRight, s).checked, std::nullopt);
    s.front = FrontWindow::kOtherWindow;
    s.inspector_collapsed = false;
    s.show_archived = true;
    QCOMPARE(Validate(ShortcutId::kCloseTab, s).title, std::optional<std::string>("Close Window"));
    QCOMPARE(Validate(ShortcutId::kToggleInspector, s).title, std::optional<std::string>("Hide Inspector"));
    // The check mark follows even where the item is disabled.
    QCOMPARE(Validate(ShortcutId::kArchivedWorkspaces, s), (Validation{false, std::nullopt, true}));
    s.front = FrontWindow::kOtherSheet;
    QCOMPARE(Validate(ShortcutId::kCloseTab, s).title, std::optional<std::string>("Close Window"));
  }

  // What the key window is: sheets by their modality and parent.
  void Front() {
    QWidget main;
    QWidget other;
    QCOMPARE(corvane::window::Front(nullptr, &main), FrontWindow::kMain);
    QCOMPARE(corvane::window::Front(&main, &main), FrontWindow::kMain);
    QCOMPARE(corvane::window::Front(&other, &main), FrontWindow::kOtherWindow);
    QDialog main_sheet(&main);
    main_sheet.setWindowModality(Qt::WindowModal);
    QCOMPARE(corvane::window::Front(&main_sheet, &main), FrontWindow::kMain);
    QDialog other_sheet(&other);
    other_sheet.setWindowModality(Qt::WindowModal);
    QCOMPARE(corvane::window::Front(&other_sheet, &main), FrontWindow::kOtherSheet);
    QDialog alone;
    alone.setWindowModality(Qt::ApplicationModal);
    QCOMPARE(corvane::window::Front(&alone, &main), FrontWindow::kOtherSheet);
    QDialog plain(&main);  // a dialog that is not modal is a window
    QCOMPARE(corvane::window::Front(&plain, &main), FrontWindow::kOtherWindow);
  }
};

QTEST_MAIN(WindowCommandsTest)
#include "window_commands_test.moc"
