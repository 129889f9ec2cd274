// The terminal view on a screen of scale 2: it draws in device pixels and
// tells programs its sizes in them. Offscreen, with QT_SCALE_FACTOR=2.
#include <QApplication>
#include <QTest>
#include <memory>
#include <string>

#include "app/Vitrel/Sources/terminal_surface_view.h"
#include "app/Vitrel/Sources/terminal_view_fixture.h"
#include "core/internal/testsupport/temp_dir.h"

using corvane::vitrel::TerminalApp;
using corvane::vitrel::TerminalSurfaceView;

using namespace corvane::vitrel::testing;

class TerminalViewScaleTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
    app_ = ViewApp();
    QVERIFY(app_->config().has_value());
  }
  void cleanupTestCase() { app_.reset(); }

  // The cell and text-area sizes a program asks for (16t, 14t) are in
  // device pixels, and the picture has twice the widget's size with the
  // colours in the cells they belong to.
  void TellsAndDrawsDevicePixels() {
    corvane::testsupport::TempDir dir;
    std::string out = dir.path() + "/sizes";
    QSize cell;
    {
      TerminalSurfaceView probe(app_.get(), Sh("exit 0"));
      cell = probe.CellSize();
    }
    const QByteArray want = QString("\033[6;%1;%2t\033[4;%3;%4t")
                                .arg(2 * cell.height())
                                .arg(2 * cell.width())
                                .arg(2 * 3 * cell.height())
                                .arg(2 * 10 * cell.width())
                                .toLatin1();
    // Asked once the view has its size.
    TerminalSurfaceView view(app_.get(), Sh("stty raw -echo; printf '\\033[42m '; head -c 1 >/dev/null;"
                                            " printf '\\033[16t\\033[14t'; head -c " + std::to_string(want.size()) +
                                            " > '" + out + "'"));
    view.resize(SizeFor(view, 10, 3));
    view.show();
    QTRY_COMPARE_WITH_TIMEOUT(CellColour(view, 0, 0), QColor(0, 0xcd, 0), 10000);
    QCOMPARE(CellColour(view, 0, 2), kBackground);
    QVERIFY(view.surface()->Send("\r"));
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(out), want, 10000);
    QImage image = view.grab().toImage();
    QCOMPARE(image.size(), 2 * view.size());
  }

 private:
  std::unique_ptr<TerminalApp> app_;
};

int main(int argc, char** argv) {
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication qapp(argc, argv);
  TerminalViewScaleTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "terminal_view_scale_test.moc"
