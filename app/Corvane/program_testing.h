// The built corvane under test, as the build lays it out (the orvik beside
// it, no path given): an X server of the test's own, with a window manager
// when the test needs one, the program's process with what it logged, and
// keys and text sent through XTest. For the end-to-end tests of the
// program.
#ifndef CORVANE_APP_PROGRAM_TESTING_H_
#define CORVANE_APP_PROGRAM_TESTING_H_

#include <QMap>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTest>
#include <cstdio>

namespace corvane::app_test {

constexpr int kWaitMs = 60000;

// An X server of the test's own (Xvfb writes its number once it takes
// clients), for what only a real display shows: where windows are.
class TestDisplay {
 public:
  // window_manager: openbox manages the display, ready before this returns
  // (it has named itself on the root window); name() is empty when either
  // failed to start.
  explicit TestDisplay(bool window_manager = false) {
    xvfb_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"});
    if (xvfb_.waitForStarted() && QTest::qWaitFor([&] { return xvfb_.canReadLine(); }, kWaitMs)) {
      name_ = ":" + QString::fromUtf8(xvfb_.readLine()).trimmed();
    }
    if (name_.isEmpty() || !window_manager) return;
    wm_.setProcessEnvironment(Environment());
    wm_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm_.start("openbox", {"--sm-disable"});
    if (!wm_.waitForStarted() ||
        !QTest::qWaitFor([&] { return X("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"); },
                         kWaitMs)) {
      name_.clear();
    }
  }
  ~TestDisplay() {
    if (wm_.state() != QProcess::NotRunning) {
      wm_.terminate();
      wm_.waitForFinished(10000);
    }
    xvfb_.terminate();
    xvfb_.waitForFinished(10000);
  }
  const QString& name() const { return name_; }

  // Runs an X client (xdotool, xprop...) on the display; its output.
  QString X(const QString& program, const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.start(program, args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
  }
  // Keys through XTest to the window that has the focus, such as
  // "ctrl+shift+d"; text typed as it is.
  void Key(const QString& keys) const { X("xdotool", {"key", "--clearmodifiers", keys}); }
  void Type(const QString& text) const { X("xdotool", {"type", "--delay", "10", text}); }
  // A click of the left button at (x, y) of the screen.
  void Click(int x, int y) const {
    X("xdotool", {"mousemove", "--sync", QString::number(x), QString::number(y), "click", "1"});
  }
  // The shown window titled title, as xdotool finds it; empty when none.
  QString Window(const QString& title) const {
    return X("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}).split('\n').value(0).trimmed();
  }
  // Activates the shown window titled title and returns where it is on
  // the screen; empty when there is none.
  QRect Activate(const QString& title) const {
    QString id = Window(title);
    if (id.isEmpty()) return {};
    X("xdotool", {"windowactivate", "--sync", id});
    QMap<QString, int> g;
    for (const QString& line : X("xdotool", {"getwindowgeometry", "--shell", id}).split('\n')) {
      if (line.contains('=')) g[line.section('=', 0, 0)] = line.section('=', 1).toInt();
    }
    return QRect(g.value("X"), g.value("Y"), g.value("WIDTH"), g.value("HEIGHT"));
  }

  // "WIDTHxHEIGHT+X+Y" of the top-level window titled title, or empty.
  QString Geometry(const QString& title) const {
    QProcess info;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", name_);
    info.setProcessEnvironment(env);
    info.start("xwininfo", {"-root", "-children"});
    info.waitForFinished(10000);
    for (const QString& line : QString::fromUtf8(info.readAllStandardOutput()).split('\n')) {
      // The title, not the class hint that every window of ours carries.
      if (!line.contains("\"" + title + "\":")) continue;
      QStringList words = line.split(' ', Qt::SkipEmptyParts);
      for (const QString& w : words) {
        if (w.contains('x') && w.contains('+') && w[0].isDigit()) return w;
      }
    }
    return {};
  }

 private:
  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", name_);
    return env;
  }

  QProcess xvfb_;
  QProcess wm_;
  QString name_;
};

// A running corvane and what it logged.
class Corvane {
 public:
  // display: run on that X display rather than offscreen.
  explicit Corvane(const QStringList& arguments = {}, bool headless = false, const QString& display = {}) {
    if (headless) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.remove("QT_QPA_PLATFORM");
      env.remove("DISPLAY");
      env.remove("WAYLAND_DISPLAY");
      process_.setProcessEnvironment(env);
    }
    if (!display.isEmpty()) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("QT_QPA_PLATFORM", "xcb");
      env.insert("DISPLAY", display);
      process_.setProcessEnvironment(env);
    }
    QObject::connect(&process_, &QProcess::readyReadStandardError, [this] {
      QByteArray bytes = process_.readAllStandardError();
      log += QString::fromUtf8(bytes);
      std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    });
    process_.start(CORVANE_BIN, arguments);
  }
  ~Corvane() {
    process_.kill();
    process_.waitForFinished(10000);
  }
  bool WaitLogged(const QString& text) const {
    return QTest::qWaitFor([&] { return log.contains(text); }, kWaitMs);
  }
  // The exit code once it ended, -1 when it did not end normally.
  int WaitEnded() {
    if (!QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; }, kWaitMs)) return -2;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  qint64 pid() const { return process_.processId(); }

  QString log;

 private:
  QProcess process_;
};

}  // namespace corvane::app_test

#endif  // CORVANE_APP_PROGRAM_TESTING_H_
