#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QMimeData>
#include <QTest>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Vitrel/Core/config_layers.h"
#include "app/Vitrel/Sources/recording_prompter.h"
#include "app/Vitrel/Sources/terminal_app.h"
#include "app/Vitrel/Sources/terminal_surface_view.h"
#include "core/internal/testsupport/temp_dir.h"

using corvane::testsupport::TempDir;
using corvane::vitrel::ConfigPlaces;
using corvane::vitrel::LoadedConfig;
using corvane::vitrel::LoadOptions;
using corvane::vitrel::RecordingPrompter;
using corvane::vitrel::TerminalApp;
using corvane::vitrel::TerminalConfig;
using corvane::vitrel::TerminalLaunch;
using corvane::vitrel::TerminalSurfaceView;

namespace {

// The application object on the configuration files of an empty home,
// with the clipboard write setting given.
std::unique_ptr<TerminalApp> App(const TempDir& home, bool confirm_write) {
  TerminalApp::Options o;
  o.theme_enabled = false;
  o.confirm_clipboard_write = confirm_write;
  o.places = ConfigPlaces{home.path(), home / ".config"};
  o.bus = QDBusConnection(QStringLiteral("none"));
  return std::make_unique<TerminalApp>(std::move(o));
}

TerminalLaunch Sh(const std::string& script) { return TerminalLaunch{"/bin/sh", {"-c", script}, {}, ""}; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void SetClipboardText(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

std::string ClipboardText() { return QGuiApplication::clipboard()->text().toStdString(); }

std::string Base64(const std::string& s) { return QByteArray::fromStdString(s).toBase64().toStdString(); }

// A program that asks for the clipboard and then keeps every byte it is
// sent in path.
std::string ReadsClipboardInto(const std::string& path) {
  return "stty raw -echo; printf '\\033]52;c;?\\007'; exec cat > '" + path + "'";
}

// Shows the view as the active window's focused widget.
bool Focus(TerminalSurfaceView& view) {
  view.resize(400, 200);
  view.show();
  view.activateWindow();
  if (!QTest::qWaitForWindowActive(&view)) return false;
  view.setFocus();
  return QTest::qWaitFor([&] { return view.hasFocus(); });
}

}  // namespace

class ClipboardViewTest : public QObject {
  Q_OBJECT

 private slots:
  // A program's OSC 52 write: stored as it comes with the setting off;
  // asked with it on, then stored or not as the user answers.
  void ProgramWrites() {
    struct Case {
      bool confirm;
      int answer;  // -1: no prompt wanted; else the consent given
      std::string want;
    };
    const std::vector<Case> cases = {{false, -1, "from child"}, {true, 1, "from child"}, {true, 0, "before"}};
    for (const Case& c : cases) {
      TempDir home;
      auto app = App(home, c.confirm);
      SetClipboardText("before");
      RecordingPrompter prompter;
      TerminalSurfaceView view(app.get(), Sh("printf '\\033]52;c;" + Base64("from child") + "\\007'; exec sleep 30"));
      view.SetClipboardPrompter(&prompter);
      view.pane_label = "build";
      QVERIFY(Focus(view));
      if (c.answer < 0) {
        QTRY_COMPARE_WITH_TIMEOUT(ClipboardText(), c.want, 10000);
        QCOMPARE(prompter.asked.size(), size_t{0});
        continue;
      }
      QTRY_COMPARE_WITH_TIMEOUT(prompter.asked.size(), size_t{1}, 10000);
      QCOMPARE(prompter.asked[0].prompt.title,
               QString::fromUtf8("A program in \u201Cbuild\u201D wants to replace your clipboard"));
      QCOMPARE(prompter.asked[0].pane, &view);
      QCOMPARE(ClipboardText(), std::string("before"));
      prompter.AnswerNext(c.answer == 1);
      QCOMPARE(ClipboardText(), c.want);
    }

    // The setting turned on while the pane runs: its next write is asked.
    TempDir home;
    auto app = App(home, false);
    SetClipboardText("before");
    RecordingPrompter prompter;
    TerminalSurfaceView view(app.get(), Sh("stty raw -echo; head -c 1 >/dev/null; printf '\\033]52;c;" +
                                           Base64("later") + "\\007'; exec sleep 30"));
    view.SetClipboardPrompter(&prompter);
    QVERIFY(Focus(view));
    app->Reload(false, true);
    QVERIFY(app->confirmClipboardWrite());
    QTest::keyClick(&view, Qt::Key_X);
    QTRY_COMPARE_WITH_TIMEOUT(prompter.asked.size(), size_t{1}, 10000);
    QCOMPARE(ClipboardText(), std::string("before"));
    prompter.AnswerNext(true);
    QCOMPARE(ClipboardText(), std::string("later"));
  }

  // A program's OSC 52 read: asked, then answered in the program's own
  // terminator, or nothing at all when denied.
  void ProgramReads() {
    for (bool allow : {true, false}) {
      TempDir home;
      auto app = App(home, false);
      SetClipboardText("secret");
      RecordingPrompter prompter;
      std::string got = home / "got";
      TerminalSurfaceView view(app.get(), Sh(ReadsClipboardInto(got)));
      view.SetClipboardPrompter(&prompter);
      QVERIFY(Focus(view));
      QTRY_COMPARE_WITH_TIMEOUT(prompter.asked.size(), size_t{1}, 10000);
      QCOMPARE(prompter.asked[0].prompt.title,
               QString::fromUtf8("A program in \u201Cthis pane\u201D wants to read your clipboard"));
      prompter.AnswerNext(allow);
      // A key after the answer marks the end of what the program got.
      QTest::keyClick(&view, Qt::Key_X);
      std::string want = allow ? "\x1b]52;c;" + Base64("secret") + "\ax" : "x";
      QTRY_COMPARE_WITH_TIMEOUT(ReadFile(got), want, 10000);
    }
  }

  // Of two panes in the active window, the one without the keyboard is
  // refused without a prompt.
  void UnfocusedPaneRefused() {
    TempDir home;
    auto app = App(home, false);
    SetClipboardText("secret");
    RecordingPrompter prompter;
    std::string got = home / "got";
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* focused = new TerminalSurfaceView(app.get(), Sh("exec sleep 30"));
    layout->addWidget(focused);
    window.resize(800, 200);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    focused->setFocus();
    QTRY_VERIFY(focused->hasFocus());
    auto* other = new TerminalSurfaceView(app.get(), Sh("sleep 1; " + ReadsClipboardInto(got)));
    other->SetClipboardPrompter(&prompter);
    layout->addWidget(other);
    other->show();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(got)), 10000);
    QTest::keyClick(other, Qt::Key_X);
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(got), std::string("x"), 10000);
    QCOMPARE(prompter.asked.size(), size_t{0});
    QVERIFY(!other->clipboard_bridge()->gate().awaiting_input());
  }

  // The pane closes, or is destroyed, while its prompt is open: a late
  // answer reaches nothing, stores nothing and does not crash.
  void ClosedWhilePromptOpen() {
    TempDir home;
    auto app = App(home, true);
    SetClipboardText("before");
    RecordingPrompter prompter;
    {
      TerminalSurfaceView view(app.get(), Sh("printf '\\033]52;c;" + Base64("late") + "\\007'; exec sleep 30"));
      view.SetClipboardPrompter(&prompter);
      QVERIFY(Focus(view));
      QTRY_COMPARE_WITH_TIMEOUT(prompter.asked.size(), size_t{1}, 10000);
      view.Close();
      prompter.AnswerNext(true);
      QCOMPARE(ClipboardText(), std::string("before"));
    }
    auto view = std::make_unique<TerminalSurfaceView>(app.get(), Sh(ReadsClipboardInto(home / "got")));
    view->SetClipboardPrompter(&prompter);
    QVERIFY(Focus(*view));
    QTRY_COMPARE_WITH_TIMEOUT(prompter.asked.size(), size_t{2}, 10000);
    view.reset();
    prompter.AnswerNext(true);
    QCoreApplication::processEvents();
    QCOMPARE(ReadFile(home / "got"), std::string());
  }

  // The user's paste, by the paste key of the terminal's own keymap: text
  // with line breaks is confirmed first, then reaches the program byte
  // for byte, bracketed when the program asked for it.
  void PastesThroughThePrompt() {
    TerminalApp::Options o;
    o.theme_enabled = false;
    o.bus = QDBusConnection(QStringLiteral("none"));
    o.load = [](const LoadOptions&) -> corvane::errs::Result<LoadedConfig> { return LoadedConfig{TerminalConfig{}, {}}; };
    TerminalApp app(std::move(o));
    struct Case {
      bool bracketed;
      bool consent;
      std::string want;
    };
    const std::vector<Case> cases = {
        {true, true, "\x1b[200~echo a\necho b\n\x1b[201~x"},
        {false, true, "echo a\recho b\rx"},
        {false, false, "x"},
    };
    for (const Case& c : cases) {
      TempDir dir;
      std::string got = dir / "got";
      SetClipboardText("echo a\necho b\n");
      RecordingPrompter prompter;
      std::string mode = c.bracketed ? "printf '\\033[?2004h'; " : "";
      TerminalSurfaceView view(&app, Sh(mode + "stty raw -echo; exec cat > '" + got + "'"));
      view.SetClipboardPrompter(&prompter);
      QVERIFY(Focus(view));
      QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(got)), 10000);
      if (c.bracketed) QTRY_VERIFY(view.surface()->Terminal().TrackedModes().Dec(2004).value_or(false));
      QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
      QTRY_COMPARE_WITH_TIMEOUT(prompter.asked.size(), size_t{1}, 10000);
      QCOMPARE(prompter.asked[0].prompt.title, QStringLiteral("Paste 3 lines?"));
      QCOMPARE(prompter.asked[0].prompt.detail, QStringLiteral("echo a\necho b\n"));
      prompter.AnswerNext(c.consent);
      QTest::keyClick(&view, Qt::Key_X);
      QTRY_COMPARE_WITH_TIMEOUT(ReadFile(got), c.want, 10000);
    }

    // Safe text goes at once; an image alone pastes no text.
    TempDir dir;
    std::string got = dir / "got";
    RecordingPrompter prompter;
    TerminalSurfaceView view(&app, Sh("stty raw -echo; exec cat > '" + got + "'"));
    view.SetClipboardPrompter(&prompter);
    QVERIFY(Focus(view));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(got)), 10000);
    SetClipboardText("ls -l");
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(got), std::string("ls -l"), 10000);
    auto* image = new QMimeData;
    image->setData(QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n", 8));
    QGuiApplication::clipboard()->setMimeData(image);
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_X);
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(got), std::string("ls -lx"), 10000);
    QCOMPARE(prompter.asked.size(), size_t{0});

    // The copy key stores the selected text, trailing blanks trimmed.
    TerminalSurfaceView shown(&app, Sh("printf 'copied  line'; exec sleep 30"));
    QVERIFY(Focus(shown));
    QTRY_VERIFY_WITH_TIMEOUT(shown.surface()->Display().Cursor().col == 12, 10000);
    QTest::keyClick(&shown, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&shown, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(ClipboardText(), std::string("copied  line"));
  }
};

QTEST_MAIN(ClipboardViewTest)
#include "clipboard_view_test.moc"
