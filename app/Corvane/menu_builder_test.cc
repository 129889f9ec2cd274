// The main menu against the shortcut table: its whole text, the items'
// commands and tags, validation by the target, the updater's item, and the
// chords it binds.
#include "app/Corvane/menu_builder.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QStyle>
#include <QTest>
#include <memory>

#include "app/Corvane/Shortcuts/linux_keys.h"

using namespace corvane::app;
using corvane::shortcuts::ShortcutId;

namespace {

// The menu as a person reads it on Linux: the Part's order, the chords of
// the Linux table, Split Left, Split Up and Equalize greyed as in the
// palette (only Equalize shows its chord), no macOS items.
const char* const kExpected =
    "Corvane\tAbout Corvane\t\tenabled\n"
    "Corvane\tCheck for Updates…\t\tdisabled\n"
    "Corvane\t-\n"
    "Corvane\tSettings…\tCtrl+Shift+,\tenabled\n"
    "Corvane\t-\n"
    "Corvane\tQuit Corvane\tCtrl+Shift+Q\tenabled\n"
    "File\tNew Workspace\tCtrl+Shift+N\tenabled\n"
    "File\tNew Workspace…\tCtrl+Alt+Shift+N\tenabled\n"
    "File\t-\n"
    "File\tAdd Project…\tCtrl+Shift+O\tenabled\n"
    "File\tProject Settings…\t\tenabled\n"
    "File\t-\n"
    "File\tNew Shell Tab\tCtrl+Shift+T\tenabled\n"
    "File\tNew Agent Session…\tCtrl+Alt+Shift+T\tenabled\n"
    "File\t-\n"
    "File\tClose Tab\tCtrl+Shift+W\tenabled\n"
    "Edit\tCopy\tCtrl+Shift+C\tenabled\n"
    "Edit\tPaste\tCtrl+Shift+V\tenabled\n"
    "Edit\tSelect All\tCtrl+Shift+A\tenabled\n"
    "Edit\t-\n"
    "Edit\tFind…\tCtrl+Shift+F\tenabled\n"
    "Edit\tFind Next\tCtrl+Shift+G\tenabled\n"
    "Edit\tFind Previous\tCtrl+Shift+H\tenabled\n"
    "Edit\tUse Selection for Find\tCtrl+Shift+E\tenabled\n"
    "Edit\t-\n"
    "Edit\tCopy Workspace Path\tCtrl+Alt+Shift+C\tenabled\n"
    "View\tToggle Sidebar\tCtrl+Shift+[\tenabled\n"
    "View\tReveal in Sidebar\tCtrl+Alt+Shift+E\tenabled\n"
    "View\tExpand All\tCtrl+Alt+Shift+]\tenabled\n"
    "View\tCollapse All\tCtrl+Alt+Shift+[\tenabled\n"
    "View\t-\n"
    "View\tShow Inspector\tCtrl+Alt+Shift+I\tenabled\n"
    "View\t-\n"
    "View\tSwitch Workspace\tCtrl+Shift+P\tenabled\n"
    "View\tCommand Palette\tCtrl+Alt+Shift+P\tenabled\n"
    "View\t-\n"
    "View\tArchived Workspaces\tCtrl+Alt+Shift+A\tenabled\n"
    "View\t-\n"
    "View\tBack\tCtrl+Shift+Left\tenabled\n"
    "View\tForward\tCtrl+Shift+Right\tenabled\n"
    "Workspace\tNext Workspace\tCtrl+Shift+Down\tenabled\n"
    "Workspace\tPrevious Workspace\tCtrl+Shift+Up\tenabled\n"
    "Workspace\t-\n"
    "Workspace\tSelect Workspace 1\tCtrl+1\tenabled\n"
    "Workspace\tSelect Workspace 2\tCtrl+2\tenabled\n"
    "Workspace\tSelect Workspace 3\tCtrl+3\tenabled\n"
    "Workspace\tSelect Workspace 4\tCtrl+4\tenabled\n"
    "Workspace\tSelect Workspace 5\tCtrl+5\tenabled\n"
    "Workspace\tSelect Workspace 6\tCtrl+6\tenabled\n"
    "Workspace\tSelect Workspace 7\tCtrl+7\tenabled\n"
    "Workspace\tSelect Workspace 8\tCtrl+8\tenabled\n"
    "Workspace\tSelect Workspace 9\tCtrl+9\tenabled\n"
    "Workspace\t-\n"
    "Workspace\tArchive Workspace\t\tenabled\n"
    "Workspace\tDelete Workspace…\t\tenabled\n"
    "Workspace\t-\n"
    "Workspace\tSync PRs and Clean Up…\t\tenabled\n"
    "Workspace\t-\n"
    "Workspace\tJump to Latest Unread\tCtrl+Alt+Shift+U\tenabled\n"
    "Workspace\tNext Needing Attention\tCtrl+Shift+J\tenabled\n"
    "Layout\tSplit Right\tCtrl+Shift+D\tenabled\n"
    "Layout\tSplit Down\tCtrl+Alt+Shift+D\tenabled\n"
    "Layout\tSplit Left\t\tdisabled\n"
    "Layout\tSplit Up\t\tdisabled\n"
    "Layout\t-\n"
    "Layout\tFocus Left\tAlt+Left\tenabled\n"
    "Layout\tFocus Right\tAlt+Right\tenabled\n"
    "Layout\tFocus Up\tAlt+Up\tenabled\n"
    "Layout\tFocus Down\tAlt+Down\tenabled\n"
    "Layout\t-\n"
    "Layout\tToggle Zoom\tCtrl+Shift+Return\tenabled\n"
    "Layout\tEqualize\tCtrl+Shift+=\tdisabled\n"
    "Layout\t-\n"
    "Layout\tSelect Tab 1\tAlt+1\tenabled\n"
    "Layout\tSelect Tab 2\tAlt+2\tenabled\n"
    "Layout\tSelect Tab 3\tAlt+3\tenabled\n"
    "Layout\tSelect Tab 4\tAlt+4\tenabled\n"
    "Layout\tSelect Tab 5\tAlt+5\tenabled\n"
    "Layout\tSelect Tab 6\tAlt+6\tenabled\n"
    "Layout\tSelect Tab 7\tAlt+7\tenabled\n"
    "Layout\tSelect Tab 8\tAlt+8\tenabled\n"
    "Layout\tSelect Tab 9\tAlt+9\tenabled\n"
    "Layout\tNext Tab\tCtrl+Tab\tenabled\n"
    "Layout\tPrevious Tab\tCtrl+Shift+Tab\tenabled\n"
    "Layout\t-\n"
    "Layout\tRename Tab…\tCtrl+Shift+R\tenabled\n"
    "Window\tMinimize\tCtrl+Shift+M\tenabled\n"
    "Window\t-\n"
    "Window\tShow Main Window\tCtrl+Shift+0\tenabled\n"
    "Window\tUsage\t\tenabled\n";

// Goes one level down, menu by menu in bar order. Separators are included, so callers pick out
// what they need by command, shortcut or title.
QList<QAction*> Items(QMenuBar* bar) {
  QList<QAction*> out;
  for (QAction* top : bar->actions()) {
    if (top->menu() != nullptr) out += top->menu()->actions();
  }
  return out;
}

// An empty optional never equals an id, so separators and standard items are passed over. An id
// that is not in the menu, such as kConfirm, gives null, and the callers that use the result
// directly must not ask for one.
QAction* ItemOf(QMenuBar* bar, ShortcutId id) {
  for (QAction* a : Items(bar)) {
    if (CommandOf(a) == id) return a;
  }
  return nullptr;
}

}  // namespace

// Each test builds a bar of its own, but the display name belongs to the process and stays set
// once a test has changed it. Qt Test runs the slots in the order of their declaration, so the
// test that needs the name unset has to stay first.
class MenuBuilderTest : public QObject {
  Q_OBJECT

 private slots:
  // Read before any test sets a display name: the process's own name.
  void NamedAfterTheProgramWithoutDisplayName() {
    // The bar has no parent here, so the unique_ptr owns it and deletes the menus and items along
    // with it.
    std::unique_ptr<QMenuBar> bar(MainMenu({}, {}));
    const QString name = QCoreApplication::applicationName();
    // With no name set, Qt falls back to the executable's name, so this text has to change
    // together with the test binary's.
    QCOMPARE(name, QString("corvane_menu_builder_test"));
    QMenu* app = bar->actions().value(0)->menu();
    QCOMPARE(app->title(), name);
    QCOMPARE(app->actions().value(0)->text(), "About " + name);
    QCOMPARE(app->actions().last()->text(), "Quit " + name);
  }

  void DumpIsTheTable() {
    // MainMenu reads the name once while building, so it must be set before the bar is made; the
    // expected text has it in the menu's title, in About and in Quit.
    QGuiApplication::setApplicationDisplayName("Corvane");
    std::unique_ptr<QMenuBar> bar(MainMenu({}, {}));
    // The empty target has no validator, so the table alone decides which commands are disabled;
    // the empty updater accounts for the disabled update item.
    QCOMPARE(DumpMenu(bar.get()), QString::fromUtf8(kExpected));

    // Every command but the sheets' Confirm, once, and nothing else is one.
    QList<ShortcutId> seen;
    for (QAction* a : Items(bar.get())) {
      if (std::optional<ShortcutId> id = CommandOf(a)) seen << *id;
    }
    // Counting, rather than collecting a set, catches a command placed in two menus as well as one
    // left out.
    for (ShortcutId id : corvane::shortcuts::AllIds()) {
      QCOMPARE(seen.count(id), id == ShortcutId::kConfirm ? 0 : 1);
    }
  }

  // The chords the menu binds: none is a Ctrl+letter (the terminal's
  // control bytes), none appears twice; Alt alone stays with the terminal.
  void ChordsLeaveTheTerminalItsBytes() {
    std::unique_ptr<QMenuBar> bar(MainMenu({}, {}));
    // Key and modifiers are compared together, so Ctrl+1 for a workspace and Alt+1 for a tab are
    // two different entries.
    QSet<QKeyCombination> bound;
    int count = 0;
    for (QAction* a : Items(bar.get())) {
      // Equalize shows its chord greyed and binds nothing.
      if (a->shortcut().isEmpty() || !a->isEnabled()) continue;
      // A key sequence can hold several chords in a row; looking at the first one below is enough
      // only when there is just one.
      QCOMPARE(a->shortcut().count(), 1);
      QKeyCombination chord = a->shortcut()[0];
      bool letter = chord.key() >= Qt::Key_A && chord.key() <= Qt::Key_Z;
      // The modifiers must be exactly Ctrl to fail: Ctrl+Shift+C passes, Ctrl+C would not, and
      // Ctrl+1 passes because 1 is no letter.
      QVERIFY2(!(letter && chord.keyboardModifiers() == Qt::ControlModifier), qPrintable(a->text()));
      QVERIFY2(!bound.contains(chord), qPrintable(a->text()));
      QCOMPARE(a->shortcutContext(), Qt::ApplicationShortcut);
      bound.insert(chord);
      ++count;
    }
    // Also guards the loop itself: if items lost their shortcuts, they would be skipped above and
    // every check would still pass. The sum is 55 + 5 and has to be changed by hand when a command
    // gains or loses a chord.
    QCOMPARE(count, 60);  // 55 commands that bind, and Quit, Copy, Paste, Select All, Minimize
    // A lone Alt does not move the keyboard into the bar (on X11 it would,
    // and the keys after it would never reach the terminal).
    QCOMPARE(bar->style()->styleHint(QStyle::SH_MenuBar_AltKeyNavigation, nullptr, bar.get()), 0);
    // The application's own style still answers 1, which shows that the 0 above comes from the
    // style set on the bar and that the override stays confined to it.
    QCOMPARE(QApplication::style()->styleHint(QStyle::SH_MenuBar_AltKeyNavigation), 1);
  }

  void ItemsCarryCommandAndTag() {
    QList<std::pair<ShortcutId, int>> performed;
    MenuTarget target;
    target.perform = [&](ShortcutId id, int tag) { performed.append({id, tag}); };
    std::unique_ptr<QMenuBar> bar(MainMenu(target, {}));
    // Workspace 3 and tab 3 share the tag 3, so perform needs the id to tell them apart. Next Tab
    // sits in the same group as the numbered tabs but is not one of their slots, so its tag is 0.
    QCOMPARE(TagOf(ItemOf(bar.get(), ShortcutId::kSelectWorkspace3)), 3);
    QCOMPARE(TagOf(ItemOf(bar.get(), ShortcutId::kSelectTab3)), 3);
    QCOMPARE(TagOf(ItemOf(bar.get(), ShortcutId::kSelectTab9)), 9);
    QCOMPARE(TagOf(ItemOf(bar.get(), ShortcutId::kNextTab)), 0);
    QCOMPARE(ItemOf(bar.get(), ShortcutId::kSelectTab3)->data().toString(), QString("selectTab3"));

    // trigger() takes the path of a click or a chord, through the handler CommandItem connected,
    // and Qt ignores it on an item that was explicitly disabled.
    ItemOf(bar.get(), ShortcutId::kSelectTab3)->trigger();
    ItemOf(bar.get(), ShortcutId::kSelectWorkspace7)->trigger();
    ItemOf(bar.get(), ShortcutId::kSplitLeft)->trigger();  // listed, greyed: does nothing
    ItemOf(bar.get(), ShortcutId::kEqualize)->trigger();
    // Four triggers leave two entries, in order, each with its id and tag; the two greyed items
    // add nothing.
    QCOMPARE(performed, (QList<std::pair<ShortcutId, int>>{{ShortcutId::kSelectTab3, 3}, {ShortcutId::kSelectWorkspace7, 7}}));
  }

  // The target decides at display time and may retitle; a disabled item's
  // action is not carried out, and the item keeps the state of the last
  // validation after the menu closes.
  void TargetValidates() {
    // The validator captures this by reference, so assigning it later changes the answer without
    // building a new bar.
    bool window_key = false;
    int closed = 0;
    MenuTarget target;
    // The comparison adds 1 for Close Tab and 0 for any other command.
    target.perform = [&](ShortcutId id, int) { closed += id == ShortcutId::kCloseTab; };
    target.validate = [&](ShortcutId id, QAction* item) {
      if (id == ShortcutId::kCloseTab) {
        item->setText(window_key ? "Close Tab" : "Close Window");
        return window_key;
      }
      // Refusing Find alone shows that the answer is applied item by item: its neighbour Find Next
      // must stay enabled.
      return id != ShortcutId::kFind;
    };
    std::unique_ptr<QMenuBar> bar(MainMenu(target, {}));
    // Dumping emits aboutToShow for each menu, which is what runs the validator here; until then
    // the items have the state and titles they were built with.
    QString dump = DumpMenu(bar.get());
    QVERIFY(dump.contains("File\tClose Window\tCtrl+Shift+W\tdisabled\n"));
    QVERIFY(dump.contains("Edit\tFind…\tCtrl+Shift+F\tdisabled\n"));
    QVERIFY(dump.contains("Edit\tFind Next\tCtrl+Shift+G\tenabled\n"));

    QAction* close = ItemOf(bar.get(), ShortcutId::kCloseTab);
    QVERIFY(!close->isEnabled());
    // Enabling the item by hand imitates a state that has gone stale. Qt now lets the trigger
    // through, and only the second validation in the item's handler drops it, so closed stays 0.
    close->setEnabled(true);
    close->trigger();
    QCOMPARE(closed, 0);
    // The validator now agrees, so the same trigger reaches perform and closed becomes 1, without
    // the menu being opened again.
    window_key = true;
    close->trigger();
    QCOMPARE(closed, 1);
  }

  // The first two rows differ in the cause, empty functions against a can_check that says no, but
  // both must leave the item disabled.
  void UpdaterItem_data() {
    QTest::addColumn<bool>("given");
    QTest::addColumn<bool>("can_check");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("no updater") << false << false << false;
    QTest::newRow("cannot check") << true << false << false;
    QTest::newRow("can check") << true << true << true;
  }
  void UpdaterItem() {
    QFETCH(bool, given);
    QFETCH(bool, can_check);
    QFETCH(bool, enabled);
    int checks = 0;
    MenuUpdater updater;
    if (given) {
      // Both functions refer to locals declared before the bar, so these are still there when the
      // bar is destroyed.
      updater.can_check = [&] { return can_check; };
      updater.check = [&] { ++checks; };
    }
    std::unique_ptr<QMenuBar> bar(MainMenu({}, updater));
    // The update item carries no command, so ItemOf cannot find it; it is taken by its place,
    // second after About.
    QAction* item = bar->actions().value(0)->menu()->actions().value(1);
    QCOMPARE(item->text(), QString::fromUtf8("Check for Updates…"));
    // Dumping opens the menu, so this covers the refresh on aboutToShow too. The two tabs in a row
    // enclose the empty chord field.
    QVERIFY(DumpMenu(bar.get()).contains(QString::fromUtf8("Check for Updates…\t\t") +
                                         (enabled ? "enabled" : "disabled")));
    item->trigger();
    QCOMPARE(checks, enabled ? 1 : 0);
  }

  // Edit's items act on the focused text field, as a responder chain would.
  void EditItemsReachTheFocusedField() {
    QWidget window;
    auto* field = new QLineEdit("held text", &window);
    std::unique_ptr<QMenuBar> bar(MainMenu({}, {}));
    window.show();
    window.activateWindow();
    // A widget gets the keyboard only in an active window, so the test waits for that before
    // setting the focus, and then polls until the focus has arrived.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), field);
    // Starts without a selection, so the text found at the end can only have been selected by the
    // item.
    field->deselect();
    QAction* select_all = nullptr;
    for (QAction* a : Items(bar.get())) {
      // Standard items have no command id, so this one is found by its title.
      if (a->text() == "Select All") select_all = a;
    }
    QVERIFY(select_all != nullptr);
    // SendToFocus starts at the focused field, which has selectAll() itself, so the walk ends at
    // its first step.
    select_all->trigger();
    QCOMPARE(field->selectedText(), QString("held text"));
  }

  void QuitItem() {
    int quits = 0;
    // A quit function replaces the default QCoreApplication::quit, so the trigger is counted and
    // the test's own application is not told to end.
    std::unique_ptr<QMenuBar> bar(MainMenu({}, {}, [&] { ++quits; }));
    bar->actions().value(0)->menu()->actions().last()->trigger();
    QCOMPARE(quits, 1);
  }
};

// The tests create widgets, which need the QApplication this macro sets up.
QTEST_MAIN(MenuBuilderTest)
#include "menu_builder_test.moc"
