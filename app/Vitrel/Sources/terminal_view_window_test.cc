// The terminal view in its window: when it counts as on screen, what it
// reports and when, its edit commands, drops, image pastes and the input
// method's cursor rectangle. Offscreen, with real children.
#include <sys/stat.h>
#include <sys/wait.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Vitrel/Core/config_layers.h"
#include "app/Vitrel/Sources/terminal_app.h"
#include "app/Vitrel/Sources/terminal_surface_view.h"
#include "app/Vitrel/Sources/terminal_view_fixture.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"

using corvane::errs::Result;
using corvane::testsupport::TempDir;
using corvane::vitrel::DropItem;
using corvane::vitrel::LoadedConfig;
using corvane::vitrel::LoadOptions;
using corvane::vitrel::TerminalApp;
using corvane::vitrel::TerminalSurfaceView;

using namespace corvane::vitrel::testing;

namespace {

const QColor kRed(0xcd, 0, 0);
const QColor kGreen(0, 0xcd, 0);

QByteArray Bmp() {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "BMP");
  return out;
}

void SetClipboard(std::initializer_list<std::pair<const char*, QByteArray>> formats) {
  auto* mime = new QMimeData;
  for (const auto& [format, data] : formats) mime->setData(format, data);
  QGuiApplication::clipboard()->setMimeData(mime);
}

// Whether the screen (not the widget) has the red cell the children below
// print at the top left.
bool RedOnScreen(TerminalSurfaceView& view) {
  const auto& row = view.surface()->Display().Row(0);
  return !row.cells.empty() && row.PenOf(row.cells[0]).bg == corvane::vt::Color::Indexed(1);
}

// Drags mime over the view and drops it: whether the view took the drag
// and the drop.
std::pair<bool, bool> Drop(TerminalSurfaceView& view, const QMimeData& mime) {
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  enter.ignore();
  QApplication::sendEvent(&view, &enter);
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  drop.ignore();
  QApplication::sendEvent(&view, &drop);
  if (drop.isAccepted() && drop.dropAction() != Qt::CopyAction) return {enter.isAccepted(), false};
  return {enter.isAccepted(), drop.isAccepted()};
}

}  // namespace

class TerminalViewWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    app_ = ViewApp();
    QVERIFY(app_->config().has_value());
  }
  void cleanupTestCase() { app_.reset(); }

  // On screen only while shown and exposed: output that comes while the
  // view is hidden is drawn once it shows again, not before.
  void DrawsOnlyWhileOnScreen() {
    TerminalSurfaceView view(app_.get(),
                             Sh("stty -echo; printf '\\033[42m \\033[0m'; read x; printf '\\r\\033[41m \\033[0m'; exec sleep 30"));
    view.resize(SizeFor(view, 10, 3));
    QCOMPARE(view.Visible(), std::optional<bool>(false));
    view.show();
    QTRY_COMPARE(view.Visible(), std::optional<bool>(true));
    QTRY_COMPARE_WITH_TIMEOUT(CellColour(view, 0, 0), kGreen, 10000);

    view.hide();
    QCOMPARE(view.Visible(), std::optional<bool>(false));
    QVERIFY(view.surface()->Send("\r"));
    QTRY_VERIFY_WITH_TIMEOUT(RedOnScreen(view), 10000);
    QCOMPARE(CellColour(view, 0, 0), kGreen);
    view.show();
    QTRY_COMPARE(view.Visible(), std::optional<bool>(true));
    QTRY_COMPARE_WITH_TIMEOUT(CellColour(view, 0, 0), kRed, 10000);

    view.setWindowState(Qt::WindowMinimized);
    QTRY_COMPARE(view.Visible(), std::optional<bool>(false));
    view.setWindowState(Qt::WindowNoState);
    QTRY_COMPARE(view.Visible(), std::optional<bool>(true));
  }

  // Inside another widget: hiding the ancestor hides the terminal, and so
  // does moving it into a window that is not shown.
  void FollowsItsAncestors() {
    QWidget top, other;
    auto* view = new TerminalSurfaceView(app_.get(), Sh("exec sleep 30"), &top);
    top.resize(200, 100);
    top.show();
    QTRY_COMPARE(view->Visible(), std::optional<bool>(true));
    top.hide();
    QCOMPARE(view->Visible(), std::optional<bool>(false));
    top.show();
    QTRY_COMPARE(view->Visible(), std::optional<bool>(true));
    view->setParent(&other);
    view->show();
    QCOMPARE(view->Visible(), std::optional<bool>(false));
    other.show();
    QTRY_COMPARE(view->Visible(), std::optional<bool>(true));
    view->Close();
    other.hide();
    QCOMPARE(view->Visible(), std::optional<bool>(true));  // closed: nothing more is told
  }

  // The focus rule: only changes are applied (the program, which asked
  // for focus reports, hears each once), and losing the focus forgets a
  // focusing click whose release is still to come.
  void AppliesFocusChanges() {
    TempDir dir;
    std::string out = dir.path() + "/clicks";
    // Mouse (1000) and focus (1004) reports on; every byte the child gets
    // is recorded.
    QWidget top;
    QLineEdit edit(&top);
    TerminalSurfaceView view(
        app_.get(), Sh("stty raw -echo; printf '\\033[?1000h\\033[?1004h\\033[41m \\033[0m'; cat > '" + out + "'"),
        &top);
    view.resize(SizeFor(view, 10, 3));
    view.move(0, 40);
    edit.setFocus();
    top.resize(400, 200);
    top.show();
    QTRY_VERIFY(edit.hasFocus());
    QTRY_COMPARE_WITH_TIMEOUT(CellColour(view, 0, 0), kRed, 10000);
    QVERIFY(!view.Focused());
    view.SetFocused(false);
    QPoint at = CellOrigin(view, 1, 1) + QPoint(2, 2);
    // A click that focuses the view is not the program's; then the focus
    // goes back to the line edit.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at);
    QTRY_VERIFY(view.Focused());
    edit.setFocus();
    QTRY_VERIFY(!view.Focused());
    // The focusing press is swallowed; the view loses the focus before
    // the release, which then goes to the program like any other.
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, at);
    QTRY_VERIFY(view.Focused());
    view.SetFocused(true);
    view.SetFocused(false);
    view.SetFocused(false);
    QVERIFY(!view.Focused());
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, at);
    view.SetFocused(true);
    QVERIFY(view.Focused());
    // X10 release: ESC [ M, 3 + 32, column and row + 33.
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(out), QByteArray("\033[I\033[O\033[I\033[O\033[M#\"\"\033[I"), 10000);
  }

  // Title and exit come later than the surface's own report, and none
  // after Close, even when both were waiting when it ran.
  void ReportsNothingAfterClose() {
    TerminalSurfaceView view(app_.get(), Sh("printf '\\033]0;first\\007'; exit 3"));
    std::vector<std::string> titles;
    std::optional<int> code;
    view.on_title = [&](const std::string& t) {
      titles.push_back(t);
      view.Close();
    };
    view.on_exit = [&](int c) { code = c; };
    // The child has printed and exited before the loop hears of either.
    siginfo_t info{};
    QCOMPARE(waitid(P_PID, static_cast<id_t>(view.surface()->ChildPid()), &info, WEXITED | WNOWAIT), 0);
    QTRY_COMPARE(titles, std::vector<std::string>{"first"});
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QCOMPARE(code, std::nullopt);

    // Without a Close the exit is reported, once.
    TerminalSurfaceView other(app_.get(), Sh("exit 4"));
    std::vector<int> codes;
    other.on_exit = [&](int c) { codes.push_back(c); };
    QTRY_COMPARE_WITH_TIMEOUT(codes, std::vector<int>{4}, 10000);
  }

  // Select all, then copy, puts the screen's text on the clipboard; a
  // closed view does neither.
  void SelectsAllAndCopies() {
    TerminalSurfaceView view(app_.get(), Sh("printf 'one\\r\\ntwo'; exec sleep 30"));
    view.resize(SizeFor(view, 10, 3));
    QTRY_COMPARE_WITH_TIMEOUT(view.surface()->Display().Cursor().col, 3, 10000);
    QGuiApplication::clipboard()->setText("before");
    view.SelectAll();
    view.Copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("one\ntwo"));
    view.Close();
    QGuiApplication::clipboard()->setText("before");
    view.SelectAll();
    view.Copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));
  }

  // Drops reach the handler as DropContent classifies them, only while a
  // handler is set, and only when they give something.
  void TakesDrops() {
    TempDir dir;
    std::string notes = dir.path() + "/notes.txt";
    corvane::testsupport::WriteFile(notes, "some notes\n");
    std::string fifo = dir.path() + "/pipe";
    QCOMPARE(mkfifo(fifo.c_str(), 0644), 0);
    TerminalSurfaceView view(app_.get(), Sh("exec sleep 30"));
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(QString::fromStdString(notes))});
    QMimeData pipe;
    pipe.setUrls({QUrl::fromLocalFile(QString::fromStdString(fifo))});
    QMimeData other;
    other.setData("application/x-other", "x");

    QCOMPARE(Drop(view, file), std::make_pair(false, false));
    std::vector<std::vector<DropItem>> dropped;
    view.drop_handler = [&](std::vector<DropItem> items) { dropped.push_back(std::move(items)); };
    QCOMPARE(Drop(view, other), std::make_pair(false, false));
    // A FIFO in the temporary folder is never opened and gives nothing.
    QCOMPARE(Drop(view, pipe), std::make_pair(true, false));
    QCOMPARE(dropped.size(), size_t{0});
    QCOMPARE(Drop(view, file), std::make_pair(true, true));
    // A closed view still takes them: the application decides.
    view.Close();
    QCOMPARE(Drop(view, file), std::make_pair(true, true));
    const std::vector<DropItem> want = {DropItem::Store("notes.txt", "some notes\n")};
    QCOMPARE(dropped, (std::vector<std::vector<DropItem>>{want, want}));
  }

  // A clipboard with an image and no text goes to the image handler, as
  // PNG, once per burst of pastes and never from a repeating key; bytes
  // that do not decode give nothing; text beside an image wins.
  void PastesImages() {
    TerminalSurfaceView view(app_.get(), Sh("exec sleep 30"));
    view.resize(SizeFor(view, 10, 3));
    view.show();
    view.setFocus();
    QTRY_VERIFY(view.Focused());
    std::vector<QByteArray> images;
    view.image_paste_handler = [&](const QByteArray& png) { images.push_back(png); };
    auto settle = [&] { QCoreApplication::sendPostedEvents(&view, QEvent::MetaCall); };
    SetClipboard({{"image/bmp", Bmp()}});

    // The terminal's paste key, held down: its repeats paste nothing.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, "V", true);
    QApplication::sendEvent(&view, &repeat);
    settle();
    QCOMPARE(images.size(), size_t{0});
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    view.Paste();  // close behind the first
    settle();
    QCOMPARE(images.size(), size_t{1});
    QImage image = QImage::fromData(images[0], "PNG");
    QCOMPARE(image.size(), QSize(4, 3));
    QCOMPARE(image.pixelColor(1, 1), QColor(Qt::darkCyan));

    TerminalSurfaceView fresh(app_.get(), Sh("exec sleep 30"));
    fresh.image_paste_handler = view.image_paste_handler;
    SetClipboard({{"text/plain", "text"}, {"image/bmp", Bmp()}});
    fresh.Paste();
    QCoreApplication::sendPostedEvents(&fresh, QEvent::MetaCall);
    QCOMPARE(images.size(), size_t{1});
    SetClipboard({{"image/bmp", "not an image"}});
    QTest::ignoreMessage(QtInfoMsg, "clipboard image could not be converted to PNG");
    fresh.Paste();
    QCoreApplication::sendPostedEvents(&fresh, QEvent::MetaCall);
    QCOMPARE(images.size(), size_t{1});
  }

  // A reload of the application's configuration (a new theme) reaches a
  // running view: it draws the new background and tells a program that
  // asks for it (OSC 11) the new colour.
  void TakesReloadedColours() {
    corvane::vitrel::TerminalConfig config = ViewConfig();
    std::unique_ptr<TerminalApp> reloading = ViewApp([&config](const LoadOptions&) -> Result<LoadedConfig> {
      return LoadedConfig{config, {}};
    });
    TerminalApp& app = *reloading;
    TempDir dir;
    std::string out = dir.path() + "/answer";
    TerminalSurfaceView view(&app, Sh("stty raw -echo; printf '\\033[41m '; head -c 1 >/dev/null;"
                                      " printf '\\033]11;?\\007'; head -c 24 > '" + out + "'"));
    view.resize(SizeFor(view, 10, 3));
    view.show();
    QTRY_COMPARE_WITH_TIMEOUT(CellColour(view, 0, 0), kRed, 10000);
    QCOMPARE(CellColour(view, 1, 3), kBackground);
    config.colors.background = {0x20, 0x30, 0x40};
    QVERIFY(app.ReloadConfig());
    QTRY_COMPARE(CellColour(view, 1, 3), QColor(0x20, 0x30, 0x40));
    QCOMPARE(CellColour(view, 0, 0), kRed);
    QVERIFY(view.surface()->Send("\r"));
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(out), QByteArray("\033]11;rgb:2020/3030/4040\007"), 10000);
  }

  // Without a configuration there is no terminal: nothing to size, copy,
  // select, paste or focus, and the log names the program; drops and
  // image pastes still reach the application.
  void LivesOnWithoutATerminal() {
    QTest::ignoreMessage(QtCriticalMsg, "terminal config failed: unreadable");
    std::unique_ptr<TerminalApp> broken =
        ViewApp([](const LoadOptions&) -> Result<LoadedConfig> { return corvane::errs::New("unreadable"); });
    QTest::ignoreMessage(QtCriticalMsg, "no terminal configuration; pane for /bin/sh not started");
    TerminalSurfaceView view(broken.get(), Sh("exit 0"));
    QCOMPARE(view.surface(), nullptr);
    QCOMPARE(view.Grid(), std::nullopt);
    view.resize(200, 100);
    view.show();
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_A);
    QTest::mouseClick(&view, Qt::LeftButton);
    view.SelectAll();
    view.Copy();
    view.PasteDropped("x");
    QVERIFY(!view.Focused());
    QCOMPARE(view.Visible(), std::nullopt);

    std::vector<QByteArray> images;
    view.image_paste_handler = [&](const QByteArray& png) { images.push_back(png); };
    SetClipboard({{"image/bmp", Bmp()}});
    view.Paste();
    QCoreApplication::sendPostedEvents(&view, QEvent::MetaCall);
    QCOMPARE(images.size(), size_t{1});
    QMimeData text;
    text.setText("dropped");
    std::vector<DropItem> dropped;
    view.drop_handler = [&](std::vector<DropItem> items) { dropped = std::move(items); };
    QCOMPARE(Drop(view, text), std::make_pair(true, true));
    QCOMPARE(dropped, std::vector<DropItem>{DropItem::Text("dropped")});
  }

  // The input method's cursor rectangle: the terminal's cursor, or the
  // caret inside the composition drawn there.
  void TellsTheInputMethodWhereTheCursorIs() {
    TerminalSurfaceView view(app_.get(), Sh("printf 'abc'; exec sleep 30"));
    view.resize(SizeFor(view, 10, 3));
    view.show();
    QTRY_COMPARE_WITH_TIMEOUT(view.surface()->Display().Cursor().col, 3, 10000);
    auto rect = [&] { return static_cast<QWidget&>(view).inputMethodQuery(Qt::ImCursorRectangle).toRect(); };
    QPoint cursor = CellOrigin(view, 0, 3);
    QCOMPARE(rect(), QRect(cursor, QSize(1, view.CellSize().height())));
    auto compose = [&](int caret) {
      QInputMethodEvent e(QStringLiteral("日本"), {{QInputMethodEvent::Cursor, caret, 1, {}}});
      QApplication::sendEvent(&view, &e);
      return rect().left();
    };
    QCOMPARE(compose(0), cursor.x());
    int one = compose(1);
    int two = compose(2);
    QVERIFY2(cursor.x() < one && one < two, qPrintable(QString("%1 %2 %3").arg(cursor.x()).arg(one).arg(two)));
    QCOMPARE(rect().top(), cursor.y());
  }

 private:
  std::unique_ptr<TerminalApp> app_;
};

QTEST_MAIN(TerminalViewWindowTest)
#include "terminal_view_window_test.moc"
