// What a real child reads from the view: keys, input method text and
// pastes arrive byte for byte (as `od -c` shows them), an application
// shortcut never does. Offscreen.
#include <QAction>
#include <QApplication>
#include <QInputMethodEvent>
#include <QProcess>
#include <QTest>
#include <memory>
#include <string>

#include "app/Vitrel/Sources/terminal_surface_view.h"
#include "app/Vitrel/Sources/terminal_view_fixture.h"
#include "core/internal/testsupport/temp_dir.h"

using corvane::testsupport::TempDir;
using corvane::vitrel::TerminalApp;
using corvane::vitrel::TerminalSurfaceView;

using namespace corvane::vitrel::testing;

namespace {

QByteArray Od(const QByteArray& bytes) {
  QProcess od;
  od.start("od", {"-c"});
  od.write(bytes);
  od.closeWriteChannel();
  od.waitForFinished();
  return od.readAllStandardOutput();
}

// A child that reads count bytes in raw mode and writes them through
// `od -c` to a file; setup is printed first, then a red cell that says it
// is ready.
struct OdChild {
  TempDir dir;
  std::string out = dir.path() + "/od";
  std::unique_ptr<TerminalSurfaceView> view;

  OdChild(TerminalApp* app, size_t count, const std::string& setup = "") {
    view = std::make_unique<TerminalSurfaceView>(
        app, Sh("stty raw -echo; printf '" + setup + "\\033[41m \\033[0m'; head -c " + std::to_string(count) +
                " | od -c > '" + out + ".part' && mv '" + out + ".part' '" + out + "'; exec sleep 30"));
    view->resize(SizeFor(*view, 20, 4));
    view->show();
    view->setFocus();
  }

  bool Ready() { return view->Focused() && CellColour(*view, 0, 0) == QColor(0xcd, 0, 0); }
  QByteArray Read() const { return ReadFile(out); }
};

}  // namespace

class TerminalViewChildInputTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    app_ = ViewApp();
    QVERIFY(app_->config().has_value());
  }
  void cleanupTestCase() { app_.reset(); }

  // Printable keys, control keys, keys that travel as sequences, Alt as
  // Escape, and input method text around a composition: once a text is
  // committed, a plain Left from the same press is dropped, the next one
  // is not, nor is one that comes on a later turn of the loop.
  void KeysAndInputMethodText() {
    const QByteArray want = "ls -a ~/'x\"\x03\t\x7f\r\033\033[A\033OP\033[3~\033x"
                            "\346\227\245\346\234\254\033[D\033[C\346\234\254\033[D";
    OdChild child(app_.get(), static_cast<size_t>(want.size()));
    QTRY_VERIFY_WITH_TIMEOUT(child.Ready(), 10000);
    TerminalSurfaceView& view = *child.view;
    QTest::keyClicks(&view, "ls -a ~/'x\"");
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Tab);
    QTest::keyClick(&view, Qt::Key_Backspace);
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClick(&view, Qt::Key_Escape);
    QTest::keyClick(&view, Qt::Key_Up);
    QTest::keyClick(&view, Qt::Key_F1);
    QTest::keyClick(&view, Qt::Key_Delete);
    QTest::keyClick(&view, Qt::Key_X, Qt::AltModifier);
    QInputMethodEvent compose(QStringLiteral("にほ"), {});
    QApplication::sendEvent(&view, &compose);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("日本"));
    QApplication::sendEvent(&view, &commit);
    QTest::keyClick(&view, Qt::Key_Left);
    QTest::keyClick(&view, Qt::Key_Left);
    QTest::keyClick(&view, Qt::Key_Right);
    // Committed with a key the input method kept: the next Left is new.
    QApplication::sendEvent(&view, &compose);
    QInputMethodEvent again;
    again.setCommitString(QStringLiteral("本"));
    QApplication::sendEvent(&view, &again);
    QCoreApplication::sendPostedEvents(&view, QEvent::MetaCall);
    QTest::keyClick(&view, Qt::Key_Left);
    QTRY_COMPARE_WITH_TIMEOUT(child.Read(), Od(want), 10000);
  }

  // A dropped text pasted as the user's paste, bracketed because the
  // program asked for it (2004), between typed keys.
  void PastesBracketed() {
    const QByteArray want = "a\033[200~it's $HOME \\x\033[201~b";
    OdChild child(app_.get(), static_cast<size_t>(want.size()), "\\033[?2004h");
    QTRY_VERIFY_WITH_TIMEOUT(child.Ready(), 10000);
    QTest::keyClick(child.view.get(), Qt::Key_A);
    child.view->PasteDropped("it's $HOME \\x");
    QTest::keyClick(child.view.get(), Qt::Key_B);
    QTRY_COMPARE_WITH_TIMEOUT(child.Read(), Od(want), 10000);
  }

  // The window has an action on Ctrl+Shift+K. While the application says
  // the chord is an enabled shortcut of its own, the action runs and the
  // child hears nothing of the key; once it says not, the chord is the
  // terminal's (^K) and the action does not run. Ctrl+C stays with the
  // terminal although an action of the window has it too.
  void ApplicationShortcutsNeverReachTheChild() {
    const QByteArray want = "1\0132\0033";
    OdChild child(app_.get(), static_cast<size_t>(want.size()));
    TerminalSurfaceView& view = *child.view;
    QAction mine("mine"), copy("copy");
    mine.setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    copy.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    view.addAction(&mine);
    view.addAction(&copy);
    int ran = 0, copies = 0;
    connect(&mine, &QAction::triggered, this, [&] { ++ran; });
    connect(&copy, &QAction::triggered, this, [&] { ++copies; });
    bool enabled = true;
    view.app_shortcut = [&](QKeyCombination c) {
      return enabled && c == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_K);
    };
    QTRY_VERIFY_WITH_TIMEOUT(child.Ready(), 10000);
    QTest::keyClick(&view, Qt::Key_1);
    QTest::keyClick(&view, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(ran, 1);
    enabled = false;
    QTest::keyClick(&view, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_2);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_3);
    QTRY_COMPARE_WITH_TIMEOUT(child.Read(), Od(want), 10000);
    QCOMPARE(ran, 1);
    QCOMPARE(copies, 0);
  }

 private:
  std::unique_ptr<TerminalApp> app_;
};

QTEST_MAIN(TerminalViewChildInputTest)
#include "terminal_view_child_input_test.moc"
