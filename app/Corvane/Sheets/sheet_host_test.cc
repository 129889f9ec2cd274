// The sheet host offscreen: one window-modal sheet at a time, refusals that
// never build, close actions that end only their own sheet and once, and a
// host that is free again when when_closed runs. With the sheet parts.
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/Corvane/Sheets/sheet_host.h"
#include "app/Corvane/Sheets/sheet_parts.h"
#include "app/Corvane/Shortcuts/linux_keys.h"

using corvane::sheets::FieldProblem;
using corvane::sheets::PrimaryLabel;
using corvane::sheets::SecondShortcut;
using corvane::sheets::SheetHeader;
using corvane::sheets::SheetHost;

namespace {

// An upper limit, not a delay: the waiting macros go on as soon as their condition holds.
constexpr int kWaitMs = 10000;

// The host needs a parent window. Sheets become its children, so any dialog still present is
// deleted with it.
struct Window {
  Window() {
    widget->resize(800, 600);
    widget->show();
  }
  std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
};

// A builder that counts its calls and keeps the close action.
struct Sheet {
  int built = 0;
  int closed = 0;
  SheetHost::Close close;
  QPointer<QWidget> content;

  // The returned lambda writes into this object, so the Sheet must stay alive and in place while a
  // host may call it.
  SheetHost::Builder Builder() {
    return [this](SheetHost::Close c) {
      ++built;
      close = std::move(c);
      auto* w = new QLineEdit;
      // Gives the dialog a known least size to take over; OneSheetAtATime checks for 300 by 120.
      w->setMinimumSize(300, 120);
      content = w;
      return w;
    };
  }
  std::function<void()> WhenClosed() {
    return [this] { ++closed; };
  }
};

}  // namespace

class SheetHostTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void OneSheetAtATime() {
    Window window;
    SheetHost host(window.widget.get());
    Sheet first, second;
    QVERIFY(host.Present(first.WhenClosed(), first.Builder()));
    QCOMPARE(first.built, 1);
    QVERIFY(host.busy());
    QCOMPARE(host.sheet()->windowModality(), Qt::WindowModal);
    QCOMPARE(host.sheet()->parentWidget(), window.widget.get());
    QTRY_VERIFY_WITH_TIMEOUT(host.sheet()->isVisible(), kWaitMs);
    // The dialog takes the content's size.
    QVERIFY(host.sheet()->width() >= 300 && host.sheet()->height() >= 120);

    // The counter at 0 shows that the refusal comes before the builder is called, so no content is
    // made and lost.
    QVERIFY(!host.Present(second.WhenClosed(), second.Builder()));
    QCOMPARE(second.built, 0);

    // Closing deletes the dialog through deleteLater, so it can still be read right after close()
    // and turns null only once events are processed. The QPointer lets the test see both stages.
    QPointer<QDialog> dialog = host.sheet();
    first.close();
    // No waiting here: the host is freed and when_closed has run by the time close() returns.
    QVERIFY(!host.busy());
    QCOMPARE(first.closed, 1);
    QVERIFY(!dialog->isVisible());
    // A second call of the same close action does nothing.
    first.close();
    QCOMPARE(first.closed, 1);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), kWaitMs);
    QCOMPARE(second.closed, 0);
  }

  void AnOldCloseActionLeavesTheLaterSheet() {
    Window window;
    SheetHost host(window.widget.get());
    Sheet first, second;
    QVERIFY(host.Present(first.WhenClosed(), first.Builder()));
    first.close();
    QVERIFY(host.Present(second.WhenClosed(), second.Builder()));
    // No event loop has run since the first close, so the first dialog still exists, waiting for
    // deletion. What stops the call is that the host's current sheet is another dialog, not that
    // the pointer is null.
    first.close();
    QVERIFY(host.busy());
    QCOMPARE(second.closed, 0);
    second.close();
    QCOMPARE(second.closed, 1);
    QVERIFY(!host.busy());
  }

  void WhenClosedMayPresentTheNextSheet() {
    Window window;
    SheetHost host(window.widget.get());
    Sheet first, next;
    bool shown_next = false;
    // Present runs here from inside the first sheet's close action. It succeeds only because the
    // host forgets its sheet before it ends the dialog.
    QVERIFY(host.Present([&] { shown_next = host.Present(next.WhenClosed(), next.Builder()); }, first.Builder()));
    first.close();
    QVERIFY(shown_next);
    QCOMPARE(next.built, 1);
    QVERIFY(host.busy());
    next.close();
    QVERIFY(!host.busy());
  }

  void EscapeGoesThroughTheCloseAction() {
    Window window;
    SheetHost host(window.widget.get());
    Sheet sheet;
    QVERIFY(host.Present(nullptr, sheet.Builder()));
    QDialog* dialog = host.sheet();
    // QDialog calls reject() for Escape, so this takes the same path without needing keyboard
    // focus.
    dialog->reject();
    QVERIFY(!host.busy());
    // Without when_closed the sheet still ends normally.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), kWaitMs);
  }

  void NoWindowShowsNothing() {
    auto window = std::make_unique<QWidget>();
    SheetHost host(window.get());
    // The host holds its window in a QPointer, which is null from here on; Present then returns
    // before it builds.
    window.reset();
    Sheet sheet;
    QVERIFY(!host.Present(sheet.WhenClosed(), sheet.Builder()));
    QCOMPARE(sheet.built, 0);
    QCOMPARE(sheet.closed, 0);

    // A close action outliving its host does nothing.
    Window other;
    Sheet kept;
    {
      SheetHost gone(other.widget.get());
      // The dialog belongs to the window, so it outlives the host that showed it. The kept close
      // action must notice the missing host and leave when_closed uncalled.
      QVERIFY(gone.Present(kept.WhenClosed(), kept.Builder()));
    }
    kept.close();
    QCOMPARE(kept.closed, 0);
  }

  void SheetParts() {
    SheetHeader bare("New Workspace", "");
    QVERIFY(bare.subtitle()->isHidden());
    const QString path = "/home/someone/projects/a-rather-long-repository-name/worktrees/feature-branch";
    SheetHeader header("New Workspace", path);
    // Far too narrow for the path, so the subtitle must be shortened.
    header.resize(200, 60);
    header.show();
    QVERIFY(!header.subtitle()->isHidden());
    // The text is cut when the layout resizes the label, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(header.subtitle()->text() != path, kWaitMs);
    QString shown = header.subtitle()->text();
    // U+2026 is the ellipsis; with both ends of the path still there, the cut must be in the
    // middle.
    QVERIFY(shown.contains(QChar(0x2026)));
    QVERIFY(shown.startsWith("/home") && shown.endsWith("branch"));
    QCOMPARE(header.subtitle()->full_text(), path);

    FieldProblem plain("Name taken");
    // Without an action title no button is made at all, rather than a hidden one.
    QCOMPARE(plain.button(), nullptr);
    QVERIFY(plain.message()->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(plain.message()->textFormat(), Qt::PlainText);
    int fixed = 0;
    FieldProblem fix("Branch exists", "Use Existing", [&] { ++fixed; });
    QVERIFY(fix.button() != nullptr);
    fix.button()->click();
    QCOMPARE(fixed, 1);

    QPushButton button;
    // Owned by the button through its parent, which also makes the label lay itself out inside it.
    auto* label = new PrimaryLabel("Create", corvane::shortcuts::NativeChord(corvane::shortcuts::ShortcutId::kConfirm),
                                   &button);
    QCOMPARE(label->chord()->text(), "Ctrl+Return");
    button.show();
    QVERIFY(label->spinner()->isHidden());
    label->SetBusy(true);
    QVERIFY(!label->spinner()->isHidden());
    QVERIFY(label->spinner()->x() < label->title()->x());
    // A hidden spinner takes no room in the layout, so the button's minimum must have been renewed
    // when it appeared.
    QVERIFY(button.minimumWidth() >= label->sizeHint().width());
  }

  void SecondShortcutAnswersCtrlReturnUnlessDisabled() {
    QWidget sheet;
    auto* field = new QLineEdit(&sheet);
    sheet.show();
    sheet.activateWindow();
    // A window shortcut fires only in the active window, so a key sent earlier could be missed.
    QVERIFY(QTest::qWaitForWindowActive(&sheet));
    field->setFocus();
    int confirmed = 0;
    SecondShortcut confirm(&sheet, [&] { ++confirmed; });
    QCOMPARE(confirm.shortcut()->key(), QKeySequence(Qt::CTRL | Qt::Key_Return));
    // Sent to the field, not the sheet: the shortcut must answer while a text field has the focus.
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(confirmed, 1);
    confirm.SetDisabled(true);
    QVERIFY(!confirm.shortcut()->isEnabled());
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(confirmed, 1);
    // Disabling must not move the focus, or typing would be interrupted.
    QCOMPARE(QApplication::focusWidget(), field);
  }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(SheetHostTest)
#include "sheet_host_test.moc"
