// Under Xvfb on the xcb platform: the echo of a key is painted without
// waiting for the X server. The round trips Qt's connection makes (its
// syncs, each a GetInputFocus) are counted by standing in for libxcb's
// call, which the platform plugin finds in this program first.
#include <dlfcn.h>

#include <QApplication>
#include <QTest>
#include <memory>

#include "app/Vitrel/Sources/terminal_surface_view.h"
#include "app/Vitrel/Sources/terminal_view_fixture.h"

namespace {

int g_syncs = 0;

}  // namespace

// libxcb's cookie is one unsigned int.
struct xcb_get_input_focus_cookie_t {
  unsigned int sequence;
};
struct xcb_connection_t;

extern "C" xcb_get_input_focus_cookie_t xcb_get_input_focus(xcb_connection_t* c) {
  using Real = xcb_get_input_focus_cookie_t (*)(xcb_connection_t*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "xcb_get_input_focus"));
  ++g_syncs;
  return real(c);
}

namespace corvane::vitrel {
namespace {

class PaintWaitTest : public QObject {
  Q_OBJECT

 private slots:
  void EchoesArePaintedWithoutARoundTrip() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    auto app = testing::ViewApp();
    TerminalSurfaceView view(app.get(), testing::Sh("stty raw -echo; printf R; exec cat"));
    view.resize(testing::SizeFor(view, 40, 5));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(view.surface() && view.surface()->Terminal().Primary().At(0, 0).ch == U'R');
    // Each key is sent once the last one's echo is painted; the syncs from
    // the key to the end of its echo's paint are counted, after a first
    // key that settles the window (its focus, the input method).
    int keys = 0, at_key = 0;
    std::vector<int> during;
    view.on_painted = [&] {
      if (keys == 0 || view.surface()->Terminal().Primary().At(0, keys).ch != U'a' + keys - 1) return;
      during.push_back(g_syncs - at_key);
    };
    for (keys = 1; keys <= 5; ++keys) {
      at_key = g_syncs;
      QTest::keyClick(&view, static_cast<char>('a' + keys - 1));
      QTRY_COMPARE(during.size(), static_cast<size_t>(keys));
    }
    during.erase(during.begin());
    QCOMPARE(during, (std::vector<int>{0, 0, 0, 0}));
  }
};

}  // namespace
}  // namespace corvane::vitrel

QTEST_MAIN(corvane::vitrel::PaintWaitTest)
#include "paint_wait_test.moc"
