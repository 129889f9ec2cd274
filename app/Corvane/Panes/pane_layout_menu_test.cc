// The layout menu's items come from the shortcut table, and a choice hands
// over exactly its command.
#include "app/Corvane/Panes/pane_layout_menu.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using corvane::panes::PaneLayoutMenu;
using corvane::shortcuts::ShortcutId;

class PaneLayoutMenuTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void ItemsKeysAndSeparator() {
    std::unique_ptr<QMenu> menu(PaneLayoutMenu::Build([](ShortcutId) {}));
    QStringList shown;
    for (QAction* a : menu->actions()) {
      shown << (a->isSeparator() ? QStringLiteral("---") : a->text() + QLatin1Char('|') + a->data().toString());
    }
    QCOMPARE(shown, (QStringList{
                        "Split Right\tCtrl+Shift+D|splitRight",
                        "Split Down\tCtrl+Alt+Shift+D|splitDown",
                        "Split Left|splitLeft",
                        "Split Up|splitUp",
                        "---",
                        "Equalize|equalize",  // has a chord, but is not enabled
                        "Toggle Zoom\tCtrl+Shift+Return|toggleZoom",
                    }));
    // Hints only: the menu binds no key of its own.
    for (QAction* a : menu->actions()) QVERIFY(a->shortcut().isEmpty());
  }

  void ChoicePassesItsCommand() {
    std::vector<ShortcutId> chosen;
    std::unique_ptr<QMenu> menu(PaneLayoutMenu::Build([&](ShortcutId id) { chosen.push_back(id); }));
    for (QAction* a : menu->actions()) {
      if (!a->isSeparator()) a->trigger();
    }
    QCOMPARE(chosen, (std::vector<ShortcutId>{ShortcutId::kSplitRight, ShortcutId::kSplitDown, ShortcutId::kSplitLeft,
                                              ShortcutId::kSplitUp, ShortcutId::kEqualize, ShortcutId::kToggleZoom}));
  }

  void BadItemDataIsIgnored() {
    int calls = 0;
    auto perform = [&](ShortcutId) { ++calls; };
    QAction item;
    PaneLayoutMenu::Pick(item, perform);  // no data
    item.setData(42);
    PaneLayoutMenu::Pick(item, perform);
    item.setData(QStringLiteral("SplitRight"));  // names are case-sensitive
    PaneLayoutMenu::Pick(item, perform);
    item.setData(QStringLiteral("zoom"));
    PaneLayoutMenu::Pick(item, perform);
    QCOMPARE(calls, 0);
    item.setData(QStringLiteral("equalize"));
    PaneLayoutMenu::Pick(item, perform);
    QCOMPARE(calls, 1);
  }

  void ShownAndDismissedOrChosen() {
    int calls = 0;
    std::optional<ShortcutId> last;
    auto perform = [&](ShortcutId id) {
      ++calls;
      last = id;
    };

    // Escape closes it without a choice; the menu goes away.
    PaneLayoutMenu::Show(perform);
    QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
    QPointer<QWidget> menu = QApplication::activePopupWidget();
    QTest::keyClick(menu, Qt::Key_Escape);
    QTRY_VERIFY(menu.isNull());
    QCOMPARE(calls, 0);

    // Down to the third item and Return: one call, with that item's command.
    PaneLayoutMenu::Show(perform);
    QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
    menu = QApplication::activePopupWidget();
    for (int i = 0; i < 3; ++i) QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_VERIFY(menu.isNull());
    QCOMPARE(calls, 1);
    QCOMPARE(last, std::optional<ShortcutId>(ShortcutId::kSplitLeft));
  }
};

QTEST_MAIN(PaneLayoutMenuTest)
#include "pane_layout_menu_test.moc"
