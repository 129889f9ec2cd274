// XDesktop: an X server of the test's own (Xvfb), with a real window
// manager (openbox) on it unless the test reads windows as the program
// placed them, and the X tools a test drives programs with as a user
// would: keys and clicks by XTest (xdotool), the clipboard read by another
// client (xclip), windows and their properties (xdotool, xprop).
//
//   XDesktop desktop;
//   QVERIFY(desktop.ok());
//   process.setProcessEnvironment(desktop.Environment());
//   desktop.Key("ctrl+shift+comma");
//   QVERIFY(desktop.WaitFor([&] { return desktop.Title(desktop.Active()) == "Settings"; }));
//
// Test support, header only; main thread of the test.
#ifndef CORVANE_APP_X_DESKTOP_H_
#define CORVANE_APP_X_DESKTOP_H_

#include <QElapsedTimer>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTest>
#include <functional>

namespace corvane::app_test {

class XDesktop {
 public:
  static constexpr int kWaitMs = 30000;
  // A loaded machine may take long to start a server and its manager.
  static constexpr int kStartMs = 60000;

  // Xvfb writes its number once it takes clients; openbox has taken the
  // screen once the root window names its check window. window_manager
  // false: a bare server, where a window is where the program put it.
  //
  // -noreset: by default the server resets when its last client leaves,
  // and a client that connects during the reset is refused. The first
  // probe for the manager's check window could leave just as openbox
  // connected, which then exited with "Failed to open the display" (about
  // one start in a hundred on a loaded machine). openbox is started again
  // should it still exit before it manages the screen.
  explicit XDesktop(bool window_manager = true) : ok_(Start(window_manager)) {}
  ~XDesktop() {
    for (QProcess* p : {&wm_, &xvfb_}) {
      p->terminate();
      p->waitForFinished(10000);
    }
  }
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  // The server takes clients, and the window manager, if asked for,
  // manages it.
  bool ok() const { return ok_; }
  // Why not, when not.
  const QString& failure() const { return failure_; }
  const QString& display() const { return display_; }

  // base with the display set and Qt on xcb.
  QProcessEnvironment Environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const {
    base.insert("DISPLAY", display_);
    base.insert("QT_QPA_PLATFORM", "xcb");
    return base;
  }

  // Runs an X tool on the display and returns what it printed.
  QString Run(const QString& tool, const QStringList& arguments) const {
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.start(tool, arguments);
    p.waitForFinished(kWaitMs);
    return QString::fromUtf8(p.readAllStandardOutput());
  }

  bool WaitFor(const std::function<bool()>& done, int ms = kWaitMs) const { return QTest::qWaitFor(done, ms); }

  // Keys as xdotool names them ("Return", "ctrl+shift+comma"), to the
  // focused window; text typed as it is.
  void Key(const QString& keys) const { Run("xdotool", {"key", "--clearmodifiers", "--delay", "40", keys}); }
  void Type(const QString& text) const { Run("xdotool", {"type", "--delay", "20", text}); }
  // A click of button (1 left, 3 right) at a point of the screen.
  //
  // Two clicks at one spot closer than the double-click time are a double
  // click to the program, so a second one waits for that time to pass.
  // xdotool's --sync waits for the pointer to move, which it does not do
  // when it is there already (about 15 s, then xdotool goes on).
  void Click(QPoint at, int button = 1) const {
    constexpr int kDoubleClickMs = 600;
    if ((at - last_click_).manhattanLength() < 16 && since_click_.isValid() &&
        since_click_.elapsed() < kDoubleClickMs) {
      QTest::qWait(kDoubleClickMs - static_cast<int>(since_click_.elapsed()));
    }
    QStringList move = {"mousemove", QString::number(at.x()), QString::number(at.y())};
    if (Pointer() != at) move.insert(1, "--sync");
    Run("xdotool", move + QStringList{"click", QString::number(button)});
    last_click_ = at;
    since_click_.start();
  }
  QPoint Pointer() const {
    QPoint p;
    for (const QString& line : Run("xdotool", {"getmouselocation", "--shell"}).split('\n')) {
      if (line.startsWith("X=")) p.setX(line.section('=', 1).toInt());
      if (line.startsWith("Y=")) p.setY(line.section('=', 1).toInt());
    }
    return p;
  }

  // The mapped top-level windows of a process, as decimal ids.
  QStringList Windows(qint64 pid) const {
    return Run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}).split('\n', Qt::SkipEmptyParts);
  }
  // The window named exactly title, of any client, or empty.
  QString Named(const QString& title) const {
    const QStringList ids =
        Run("xdotool", {"search", "--onlyvisible", "--name", "^" + QRegularExpression::escape(title) + "$"})
            .split('\n', Qt::SkipEmptyParts);
    return ids.value(0);
  }
  QString Active() const { return Run("xdotool", {"getactivewindow"}).trimmed(); }
  QString Title(const QString& id) const { return Run("xdotool", {"getwindowname", id}).trimmed(); }
  // The client area on the screen. xwininfo rather than xdotool's
  // getwindowgeometry, which adds a reparented window's offset in its
  // frame twice: a title bar low under a window manager.
  QRect Geometry(const QString& id) const {
    QRect r;
    for (const QString& line : Run("xwininfo", {"-id", id}).split('\n')) {
      const QString value = line.section(':', 1).trimmed();
      if (line.contains("Absolute upper-left X:")) r.moveLeft(value.toInt());
      if (line.contains("Absolute upper-left Y:")) r.moveTop(value.toInt());
      if (line.trimmed().startsWith("Width:")) r.setWidth(value.toInt());
      if (line.trimmed().startsWith("Height:")) r.setHeight(value.toInt());
    }
    return r;
  }
  // A window's geometry once it holds still: a menu is mapped, then
  // placed.
  QRect Settled(const QString& id) const {
    QRect last;
    QRect now;
    WaitFor([&] {
      last = now;
      QTest::qWait(100);
      now = Geometry(id);
      return now.isValid() && now == last;
    });
    return now;
  }
  // The window with the window manager's frame around it.
  QRect Frame(const QString& id) const {
    const QStringList sides = Property(id, "_NET_FRAME_EXTENTS").section('=', 1).split(',');
    const QRect client = Geometry(id);
    if (sides.size() != 4) return client;
    return client.adjusted(-sides[0].trimmed().toInt(), -sides[2].trimmed().toInt(), sides[1].trimmed().toInt(),
                           sides[3].trimmed().toInt());
  }
  // What xprop prints of one property ("_NET_WM_STATE(ATOM) = ...").
  QString Property(const QString& id, const QString& name) const { return Run("xprop", {"-id", id, name}).trimmed(); }
  bool Iconic(const QString& id) const { return Property(id, "WM_STATE").contains("Iconic"); }
  void Minimize(const QString& id) const { Run("xdotool", {"windowminimize", "--sync", id}); }
  // Active as the window manager says, and holding the keyboard: keys sent
  // in between go to whatever had it before.
  void Activate(const QString& id) const {
    Run("xdotool", {"windowactivate", "--sync", id});
    WaitFor([&] { return Run("xdotool", {"getwindowfocus"}).trimmed() == id; }, 5000);
  }
  int Desktop() const { return Run("xdotool", {"get_desktop"}).trimmed().toInt(); }
  void SetDesktop(int n) const { Run("xdotool", {"set_desktop", QString::number(n)}); }
  int DesktopOf(const QString& id) const { return Run("xdotool", {"get_desktop_for_window", id}).trimmed().toInt(); }
  // The clipboard as text/plain, read by xclip as another client.
  QString Clipboard() const { return Run("xclip", {"-o", "-selection", "clipboard"}); }
  QSize Screen() const { return {1920, 1200}; }

 private:
  QProcess xvfb_;
  QProcess wm_;
  QString display_;
  QString failure_;
  bool ok_;
  mutable QPoint last_click_;
  mutable QElapsedTimer since_click_;

  bool Fail(const QString& why) {
    failure_ = why;
    qWarning("XDesktop: %s", qPrintable(why));
    return false;
  }

  bool Start(bool window_manager) {
    xvfb_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"});
    if (!xvfb_.waitForStarted(kStartMs)) return Fail("Xvfb did not start");
    (void)QTest::qWaitFor([&] { return xvfb_.canReadLine() || xvfb_.state() != QProcess::Running; }, kStartMs);
    if (!xvfb_.canReadLine()) return Fail("Xvfb named no display");
    display_ = ":" + QString::fromUtf8(xvfb_.readLine()).trimmed();
    if (!window_manager) return true;
    wm_.setProcessEnvironment(Environment());
    wm_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    for (int attempt = 0; attempt < 3; ++attempt) {
      wm_.start("openbox", {"--sm-disable"});
      if (!wm_.waitForStarted(kStartMs)) return Fail("openbox did not start");
      const bool managed = QTest::qWaitFor(
          [&] {
            return wm_.state() != QProcess::Running ||
                   Run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
          },
          kStartMs);
      if (wm_.state() == QProcess::Running) return managed || Fail("openbox did not manage the screen");
      wm_.waitForFinished(kWaitMs);
    }
    return Fail("openbox exited before it managed the screen");
  }
};

}  // namespace corvane::app_test

#endif  // CORVANE_APP_X_DESKTOP_H_
