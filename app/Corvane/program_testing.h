// The built corvane under test, as the build lays it out (the orvik beside
// it, no path given): the program's process with what it logged, offscreen
// or on an X server of the test's own (XDesktop). For the end-to-end tests
// of the program.
#ifndef CORVANE_APP_PROGRAM_TESTING_H_
#define CORVANE_APP_PROGRAM_TESTING_H_

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <cstdio>

#include "app/Corvane/x_desktop.h"

namespace corvane::app_test {

constexpr int kWaitMs = 60000;

// A running corvane and what it logged.
class Corvane {
 public:
  // desktop: run on its X server rather than offscreen. program: the
  // build's corvane linked into a folder of the test's, to run with the
  // orvik the test puts beside it.
  explicit Corvane(const QStringList& arguments = {}, bool headless = false, const XDesktop* desktop = nullptr,
                   const QString& program = CORVANE_BIN) {
    if (headless) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.remove("QT_QPA_PLATFORM");
      env.remove("DISPLAY");
      env.remove("WAYLAND_DISPLAY");
      process_.setProcessEnvironment(env);
    }
    if (desktop != nullptr) process_.setProcessEnvironment(desktop->Environment());
    QObject::connect(&process_, &QProcess::readyReadStandardError, [this] {
      QByteArray bytes = process_.readAllStandardError();
      log += QString::fromUtf8(bytes);
      std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    });
    process_.start(program, arguments);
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
