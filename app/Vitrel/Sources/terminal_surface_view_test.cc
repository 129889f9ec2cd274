#include "app/Vitrel/Sources/terminal_surface_view.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QTest>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Vitrel/Core/lines.h"
#include "app/Vitrel/Sources/terminal_app.h"
#include "app/Vitrel/Sources/terminal_view_fixture.h"
#include "core/internal/testsupport/temp_dir.h"

using corvane::vitrel::GridSize;
using corvane::vitrel::Lines;
using corvane::vitrel::TerminalApp;
using corvane::vitrel::TerminalLaunch;
using corvane::vitrel::TerminalSurfaceView;

using namespace corvane::vitrel::testing;

class TerminalSurfaceViewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { app_ = ViewApp(); QVERIFY(app_->config().has_value()); }
  void cleanupTestCase() { app_.reset(); }

  // Colours as the program chose them, at known cells: direct, from the
  // configured palette, default and inverse, a wide character's two
  // cells, and the foreground of a glyph that fills its cell.
  void DrawsColouredCells() {
    TerminalSurfaceView view(app_.get(), Sh("printf '\\033[48;2;200;10;20m  \\033[48;5;21m \\033[0m \\033[7m \\033[0m"
                                            "\\033[38;2;10;200;30m\\342\\226\\210\\033[0m\\033[42m\\344\\270\\255\\033[0m';"
                                            " exec sleep 30"));
    view.resize(SizeFor(view, 20, 4));
    view.show();
    struct Want {
      int col;
      QColor colour;
      bool corner;
    };
    const std::vector<Want> wants = {
        {0, QColor(200, 10, 20), false},
        {1, QColor(200, 10, 20), false},
        {2, QColor(0, 0, 255), false},
        {3, kBackground, false},
        {4, kForeground, false},
        {5, QColor(10, 200, 30), false},  // the full block's glyph
        // Green from the default palette, under both cells of a wide character.
        {6, QColor(0x00, 0xcd, 0x00), true},
        {7, QColor(0x00, 0xcd, 0x00), true},
    };
    for (const Want& w : wants) {
      QTRY_COMPARE_WITH_TIMEOUT(CellColour(view, 0, w.col, w.corner), w.colour, 10000);
    }
    QCOMPARE(CellColour(view, 2, 0), kBackground);
    QCOMPARE(CellColour(view, 1, 8, true), kBackground);
    // The padding is the background too.
    QCOMPARE(view.grab().toImage().pixelColor(1, 1), kBackground);
  }

  // The cursor in the shape the program asked for while focused, hollow
  // while not: what shows at the cell's middle, left edge and bottom.
  void DrawsCursorShapes() {
    struct Case {
      const char* sequence;
      bool focused;
      QColor middle, left, bottom;
    };
    const std::vector<Case> cases = {
        {"2", true, kForeground, kForeground, kForeground},  // block
        {"4", true, kBackground, kBackground, kForeground},  // underline
        {"6", true, kBackground, kForeground, kBackground},  // bar
        {"2", false, kBackground, kForeground, kForeground},
        {"6", false, kBackground, kForeground, kForeground},
    };
    for (const Case& k : cases) {
      TerminalSurfaceView view(app_.get(), Sh(std::string("printf '\\033[") + k.sequence + " q'; exec sleep 30"));
      view.resize(SizeFor(view, 10, 3));
      view.show();
      view.setFocus();
      QTRY_VERIFY(view.hasFocus());
      if (!k.focused) view.SetFocused(false);
      QSize cell = view.CellSize();
      auto at = [&](int x, int y) { return view.grab().toImage().pixelColor(3 + x, 4 + y); };
      QTRY_COMPARE_WITH_TIMEOUT(at(cell.width() / 2, cell.height() - 1), k.bottom, 10000);
      QTRY_COMPARE_WITH_TIMEOUT(at(0, cell.height() / 2), k.left, 10000);
      QTRY_COMPARE_WITH_TIMEOUT(at(cell.width() / 2, cell.height() / 2), k.middle, 10000);
    }
  }

  // A drag selects cells, a double click the word under it (a run of
  // blanks here), a third click the line; selected cells are drawn
  // reversed.
  void SelectsWithTheMouse() {
    TerminalSurfaceView view(app_.get(), Sh("printf 'xx    yy'; exec sleep 30"));
    view.resize(SizeFor(view, 20, 3));
    view.show();
    view.setFocus();
    // Output that came after the drag would clear its selection.
    QTRY_COMPARE_WITH_TIMEOUT(view.surface()->Terminal().CursorCol(), 8, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(CellColour(view, 0, 3), kBackground, 10000);
    QSize cell = view.CellSize();
    auto at = [&](int col) { return QPoint(3 + col * cell.width() + cell.width() / 2, 4 + cell.height() / 2); };
    // Corners, clear of the glyphs.
    auto selected = [&](int from, int to) {
      QImage image = view.grab().toImage();
      QString got;
      for (int c = from; c < to; ++c) {
        QColor px = image.pixelColor(3 + c * cell.width() + 1, 4 + 1);
        got += px == kForeground ? 'S' : px == kBackground ? '.' : '?';
      }
      return got;
    };
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, at(1));
    QTest::mouseMove(&view, at(4));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, at(4));
    // Column 8 holds the cursor.
    QTRY_COMPARE_WITH_TIMEOUT(selected(0, 8), QString(".SSSS..."), 10000);

    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at(3));
    QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, at(3));
    QTRY_COMPARE_WITH_TIMEOUT(selected(0, 8), QString("..SSSS.."), 10000);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at(3));
    QTRY_COMPARE_WITH_TIMEOUT(selected(0, 8), QString("SSSSSSSS"), 10000);
  }

  // Lines scrolled in batches (moves of the drawn rows) and then a turn of
  // the wheel back into history: every row shows the line it should.
  void ScrollsAndFollowsTheWheel() {
    // Line i has a cell in red level 4 * i; each batch moves the lines
    // drawn by less than the view.
    TerminalSurfaceView view(app_.get(), Sh("stty -echo; i=0; while read x; do for k in 1 2; do i=$((i+1));"
                                            " printf '\\033[48;2;%d;0;0m \\033[0m\\n' $((i*4)); done; done"));
    view.resize(SizeFor(view, 20, 6));
    view.show();
    auto line_shown = [&](int row) { return CellColour(view, row, 0).red() / 4; };
    for (int batch = 1; batch <= 12; ++batch) {
      QTest::keyClick(&view, Qt::Key_Return);
      // The cursor sits on the empty last row; the lines end above it.
      int last = batch * 2;
      if (last < 5) continue;
      for (int row = 0; row < 5; ++row) {
        QTRY_COMPARE_WITH_TIMEOUT(line_shown(row), last - 4 + row, 10000);
      }
    }
    QWheelEvent up(QPointF(20, 20), view.mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &up);
    QTRY_VERIFY_WITH_TIMEOUT(line_shown(1) < 21, 10000);
    int back = 21 - line_shown(1);
    for (int row = 0; row < 6; ++row) QCOMPARE(line_shown(row), 20 - back + row);
  }

  // Shift+PageUp, PageDown, Home and End move through the history and send
  // the program nothing; a key that types brings the view to the bottom.
  void ScrollsWithTheKeys() {
    corvane::testsupport::TempDir dir;
    std::string ready = dir.path() + "/ready", out = dir.path() + "/typed";
    TerminalSurfaceView view(app_.get(), Sh("seq 1 100; stty raw -echo; : > '" + ready + "'; dd bs=1 count=1 of='" +
                                            out + "' 2>/dev/null; sleep 100"));
    view.resize(SizeFor(view, 20, 10));
    view.show();
    view.setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(ready)), 10000);
    corvane::vitrel::Display& d = view.surface()->Display();
    QTRY_VERIFY_WITH_TIMEOUT(d.Top() > 80, 10000);
    const int64_t history = d.Top() - Lines(view.surface()->Terminal()).First();
    struct Step {
      Qt::Key key;
      int64_t offset;  // after it
    } steps[] = {{Qt::Key_PageUp, 10}, {Qt::Key_PageUp, 20}, {Qt::Key_PageDown, 10}, {Qt::Key_Home, history},
                 {Qt::Key_PageUp, history}, {Qt::Key_End, 0}, {Qt::Key_PageDown, 0}, {Qt::Key_PageUp, 10}};
    for (const Step& step : steps) {
      QTest::keyClick(&view, step.key, Qt::ShiftModifier);
      QCOMPARE(d.Offset(), step.offset);
    }
    QTest::keyClick(&view, Qt::Key_Z);
    QCOMPARE(d.Offset(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(out), QByteArray("z"), 10000);
  }

  // The child runs the launch's program with its arguments, in its folder,
  // with its variables.
  void LaunchesAsTold() {
    corvane::testsupport::TempDir dir;
    std::string out = dir.path() + "/launch";
    TerminalLaunch launch{"/bin/sh",
                          {"-c", "printf '%s|%s|%s|' \"$1\" \"$GREETING\" \"$PWD\" > '" + out + "'", "sh", "it's $HOME"},
                          {{"GREETING", "a b'c"}},
                          dir.path()};
    TerminalSurfaceView view(app_.get(), launch);
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(out), QByteArray::fromStdString("it's $HOME|a b'c|" + dir.path() + "|"), 10000);
  }

  // A font size set in the overlay file reaches the open view at the next
  // full reload, as it reaches a view opened after it: both get the new
  // cell, and the open one's program the grid it then shows, once.
  void OverlayFontReachesOpenViews() {
    corvane::testsupport::TempDir dir;
    corvane::vitrel::ConfigPlaces places{dir.path(), dir.path() + "/config"};
    std::string overlay = places.DefaultOverlay();
    QVERIFY(QDir().mkpath(QString::fromStdString(dir.path() + "/config/corvane")));
    auto write = [&](const std::string& text) {
      std::ofstream(overlay) << text;
    };
    write("font-size = 10\nwindow-padding-x = 0\nwindow-padding-y = 0\n");
    TerminalApp::Options o;
    o.theme_enabled = false;
    o.bus = QDBusConnection(QStringLiteral("none"));
    o.overlay = overlay;
    o.places = places;
    TerminalApp app(std::move(o));
    QVERIFY(app.config().has_value());
    std::string sizes = dir.path() + "/sizes";
    TerminalSurfaceView open(&app, Sh("trap 'stty size >> \"" + sizes + "\"' WINCH; while :; do sleep 1 & wait $!; done"),
                             nullptr, QSize(800, 600));
    open.show();
    QTRY_VERIFY(open.Grid().has_value());
    QSize small = open.CellSize();
    GridSize before = *open.Grid();

    write("font-size = 20\nwindow-padding-x = 0\nwindow-padding-y = 0\n");
    QVERIFY(app.ReloadConfig());
    QVERIFY(open.CellSize().height() > small.height());
    TerminalSurfaceView opened(&app, Sh("exec sleep 30"));
    QCOMPARE(opened.CellSize(), open.CellSize());
    GridSize want{static_cast<uint16_t>(800 / open.CellSize().width()), static_cast<uint16_t>(600 / open.CellSize().height())};
    QVERIFY(want.columns < before.columns && want.rows < before.rows);
    QTRY_COMPARE(open.Grid(), std::optional<GridSize>(want));
    std::string told = std::to_string(want.rows) + " " + std::to_string(want.columns) + "\n";
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(sizes), QByteArray::fromStdString(told), 10000);
  }

  // Resizing the widget resizes the child's terminal.
  void ResizeReachesTheChild() {
    corvane::testsupport::TempDir dir;
    std::string out = dir.path() + "/size";
    TerminalSurfaceView view(app_.get(), Sh("while read x; do stty size > '" + out + "'; done"));
    view.show();
    for (GridSize want : {GridSize{50, 10}, GridSize{81, 3}, GridSize{1, 1}}) {
      view.resize(SizeFor(view, want.columns, want.rows));
      QTRY_COMPARE(view.Grid(), std::optional<GridSize>(want));
      QTest::keyClick(&view, Qt::Key_Return);
      std::string size = std::to_string(want.rows) + " " + std::to_string(want.columns) + "\n";
      QTRY_COMPARE_WITH_TIMEOUT(ReadFile(out), QByteArray::fromStdString(size), 10000);
    }
  }

  // Keys and committed input method text reach the child byte for byte.
  void TypedTextReachesTheChild() {
    corvane::testsupport::TempDir dir;
    std::string out = dir.path() + "/typed";
    TerminalSurfaceView view(app_.get(), Sh("stty raw -echo; printf '\\033[41m \\033[0m'; dd bs=1 count=21 of='" + out + "' 2>/dev/null"));
    view.show();
    view.setFocus();
    // Typed once the terminal is raw.
    QTRY_COMPARE_WITH_TIMEOUT(CellColour(view, 0, 0), QColor(0xcd, 0, 0), 10000);
    QTest::keyClicks(&view, "ls -a ~/'x\"");
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Tab);
    QTest::keyClick(&view, Qt::Key_Backspace);
    QInputMethodEvent compose(QStringLiteral("日"), {});
    QApplication::sendEvent(&view, &compose);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("日本"));
    QApplication::sendEvent(&view, &commit);
    QTest::keyClick(&view, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(out), QByteArray("ls -a ~/'x\"\x03\t\x7f日本\r"), 10000);
  }

  // Title and exit are reported; after the exit the screen stays and the
  // first key asks for the pane to close. Close twice is fine.
  void ReportsAndCloses() {
    TerminalSurfaceView view(app_.get(), Sh("printf '\\033]0;a title\\007\\007\\033[44m \\033[0m'; exit 3"));
    std::vector<std::string> titles;
    std::optional<int> code;
    int close_requests = 0;
    int bells = 0;
    view.on_bell = [&] { ++bells; };
    view.on_title = [&](const std::string& t) { titles.push_back(t); };
    view.on_exit = [&](int c) { code = c; };
    view.on_close_request = [&] { ++close_requests; };
    view.resize(SizeFor(view, 10, 3));
    view.show();
    QTRY_COMPARE_WITH_TIMEOUT(code, std::optional<int>(3), 10000);
    QCOMPARE(titles, std::vector<std::string>{"a title"});
    QCOMPARE(view.Title(), std::string("a title"));
    QCOMPARE(bells, 1);
    QTRY_COMPARE_WITH_TIMEOUT(CellColour(view, 0, 0), QColor(0, 0, 0xee), 10000);
    QTest::keyClick(&view, Qt::Key_A);
    QTest::keyClick(&view, Qt::Key_A);
    QCOMPARE(close_requests, 1);

    view.Close();
    view.Close();
    QCOMPARE(view.Grid(), std::nullopt);
    QCOMPARE(CellColour(view, 0, 0), QColor(0, 0, 0xee));
    QTest::keyClick(&view, Qt::Key_A);
    QCOMPARE(close_requests, 1);
  }

 private:
  std::unique_ptr<TerminalApp> app_;
};

QTEST_MAIN(TerminalSurfaceViewTest)
#include "terminal_surface_view_test.moc"
