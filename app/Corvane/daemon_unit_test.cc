// The daemon's unit with a recording systemctl first on PATH, in a home
// folder of its own.
#include "app/Corvane/daemon_unit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "app/Corvane/recording_systemctl.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Tests/log_capture.h"

using corvane::app::DaemonUnit;
using corvane::app_test::RecordingSystemctl;
using orvikclient_test::LogCapture;

namespace {

QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Runs Register or Unregister to its end. What the unit still does after
// the end (the status it only logs) lasts as long as receiver does: give
// one that outlives the call to see it.
template <typename Member>
void Finish(const DaemonUnit& unit, Member member, QObject* receiver = nullptr) {
  QObject local;
  bool done = false;
  (unit.*member)(receiver != nullptr ? receiver : &local, [&] { done = true; });
  QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
}

bool Logged(const LogCapture& log, const QString& part) {
  for (const QString& line : log.lines()) {
    if (line.contains(part)) return true;
  }
  return false;
}

}  // namespace

class DaemonUnitTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir home_;
  QString orvik_;

 private Q_SLOTS:
  void init() {
    QVERIFY(home_.isValid());
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home_.path().toUtf8());
    QDir(home_.path() + "/config/systemd/user").removeRecursively();
    // Any executable stands for orvik: the unit only names it.
    orvik_ = home_.path() + "/bin dir/100%/orvik";
    Write(orvik_, "#!/bin/sh\n");
    QFile(orvik_).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  }

  // The unit runs that orvik as `orvik daemon` under the channel's label,
  // quoted for systemd; written once with one reload, and a second start
  // with nothing to change only asks for the status.
  void WritesOnceAndReloadsOnce() {
    RecordingSystemctl systemctl;
    DaemonUnit unit(orvik_.toStdString());
    std::string label = corvane::orvikclient::CurrentChannel() == "dev" ? "io.mirelot.corvane.dev.orvikd"
                                                                         : "io.mirelot.corvane.orvikd";
    QCOMPARE(DaemonUnit::Path(), home_.path() + "/config/systemd/user/" + QString::fromStdString(label) + ".service");

    QObject after;
    Finish(unit, &DaemonUnit::Register, &after);
    QString content = QString::fromUtf8(Read(DaemonUnit::Path()));
    QCOMPARE(content, unit.Content());
    QString exec = "ExecStart=\"" + home_.path() + "/bin dir/100%%/orvik\" daemon\n";
    QVERIFY2(content.contains(exec), qPrintable(content));
    QVERIFY(content.contains("Environment=\"ORVIK_SERVICE_LABEL=" + QString::fromStdString(label) + "\"\n"));
    QVERIFY(content.contains("\nKillMode=process\n"));
    QVERIFY(content.contains("\nRestart=on-failure\n"));
    QCOMPARE(systemctl.Count("daemon-reload"), 1);
    QCOMPARE(systemctl.Runs().first(),
             "--user show --property=LoadState --value " + QString::fromStdString(label) + ".service");

    Finish(unit, &DaemonUnit::Register);
    QCOMPARE(systemctl.Count("daemon-reload"), 1);
    // The status after the reload is asked for while start-up goes on.
    QTRY_COMPARE_WITH_TIMEOUT(systemctl.Count("show"), 3, 30000);
  }

  // systemd reads the unit as meant: the quoted path with its space and
  // doubled %, and the rest of it.
  void SystemdAcceptsTheUnit() {
    QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    if (analyze.isEmpty()) QSKIP("no systemd-analyze here");
    RecordingSystemctl systemctl;
    DaemonUnit unit(orvik_.toStdString());
    Finish(unit, &DaemonUnit::Register);
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(analyze, {"verify", "--man=no", DaemonUnit::Path()});
    QVERIFY(verify.waitForFinished(60000));
    QByteArray said = verify.readAll();
    QVERIFY2(verify.exitCode() == 0 && said.isEmpty(), said.constData());
  }

  // The manager's LoadState in the registration's words.
  void StatusTexts() {
    RecordingSystemctl systemctl;
    DaemonUnit unit(orvik_.toStdString());
    Finish(unit, &DaemonUnit::Register);
    for (auto [state, text] : {std::pair<QString, QString>{"loaded", "agent status enabled"},
                               {"not-found", "agent status not registered"},
                               {"masked", "agent status unknown (masked)"}}) {
      systemctl.SetLoadState(state);
      LogCapture log;
      Finish(unit, &DaemonUnit::Register);
      QVERIFY2(log.lines().contains(text), qPrintable(log.lines().join(" | ")));
    }
  }

  // A unit edited by hand, or one of a build elsewhere, is put back.
  void RewritesAnEditedUnit() {
    RecordingSystemctl systemctl;
    DaemonUnit unit(orvik_.toStdString());
    Write(DaemonUnit::Path(), "[Service]\nExecStart=/opt/old/orvik daemon\n");
    LogCapture log;
    QObject after;
    Finish(unit, &DaemonUnit::Register, &after);
    QCOMPARE(QString::fromUtf8(Read(DaemonUnit::Path())), unit.Content());
    QCOMPARE(systemctl.Count("daemon-reload"), 1);
    QVERIFY(Logged(log, "differed from this build's, rewritten"));
    QTRY_VERIFY_WITH_TIMEOUT(Logged(log, "agent registered, status not registered"), 30000);
  }

  void UnregisterRemovesAndReloads() {
    RecordingSystemctl systemctl;
    DaemonUnit unit(orvik_.toStdString());
    Finish(unit, &DaemonUnit::Register);
    Finish(unit, &DaemonUnit::Unregister);
    QVERIFY(!QFile::exists(DaemonUnit::Path()));
    QCOMPARE(systemctl.Count("daemon-reload"), 2);
    // Nothing left to remove: nothing to reload.
    Finish(unit, &DaemonUnit::Unregister);
    QCOMPARE(systemctl.Count("daemon-reload"), 2);
  }

  // Whatever goes wrong, the call finishes and says why.
  void BadInput() {
    struct Case {
      const char* name;
      std::function<void(RecordingSystemctl&)> arrange;
      bool unit_written;
      int reloads;
      QString logged;
    };
    QString missing = home_.path() + "/nowhere/orvik";
    for (const Case& c : {
             Case{"no systemctl", [](RecordingSystemctl&) { qputenv("PATH", "/nonexistent"); }, true, 0,
                  "agent register failed: run systemctl"},
             Case{"no user manager",
                  [](RecordingSystemctl&) {
                    qunsetenv("XDG_RUNTIME_DIR");
                    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
                  },
                  true, 0, "no user service manager"},
             Case{"reload fails", [](RecordingSystemctl& s) { s.Fail("daemon-reload"); }, true, 1,
                  "agent register failed: systemctl daemon-reload: exit 1: daemon-reload failed"},
             Case{"no orvik", [](RecordingSystemctl&) {}, false, 0, "agent register failed: no orvik at"},
         }) {
      init();
      QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
      {
        RecordingSystemctl systemctl;
        c.arrange(systemctl);
        DaemonUnit unit(QString(c.logged.contains("no orvik") ? missing : orvik_).toStdString());
        LogCapture log;
        Finish(unit, &DaemonUnit::Register);
        QVERIFY2(QFile::exists(DaemonUnit::Path()) == c.unit_written, c.name);
        QVERIFY2(systemctl.Count("daemon-reload") == c.reloads, c.name);
        QVERIFY2(Logged(log, c.logged), qPrintable(QString(c.name) + ": " + log.lines().join(" | ")));
      }
      if (!bus.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    }
  }
};

QTEST_GUILESS_MAIN(DaemonUnitTest)
#include "daemon_unit_test.moc"
