// The built corvane as the build lays it out (the orvik beside it, no path
// given), in a home folder of its own on a private session bus, with a
// recording systemctl first on PATH.
#include <signal.h>

#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include "app/Corvane/daemon_unit.h"
#include "app/Corvane/recording_systemctl.h"
#include "app/OrvikClient/Tests/test_home.h"

using corvane::app::DaemonUnit;
using corvane::app_test::RecordingSystemctl;
using orvikclient_test::TestHome;

namespace {

constexpr int kWaitMs = 60000;

// A running corvane and what it logged.
class Corvane {
 public:
  explicit Corvane(const QStringList& arguments = {}, bool headless = false) {
    if (headless) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.remove("QT_QPA_PLATFORM");
      env.remove("DISPLAY");
      env.remove("WAYLAND_DISPLAY");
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

}  // namespace

class CorvaneProgramTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // It writes a unit for the orvik beside it, starts the daemon and
  // connects; SIGTERM quits it even with the daemon stopped, and the
  // daemon's session is still there afterwards.
  void RunsAndQuits() {
    TestHome home;
    RecordingSystemctl systemctl;
    Corvane corvane;
    QVERIFY(corvane.WaitLogged("connected to orvikd"));
    QString orvik = QFileInfo(CORVANE_BIN).absolutePath() + "/orvik";
    QFile unit(DaemonUnit::Path());
    QVERIFY(unit.open(QIODevice::ReadOnly));
    QVERIFY(unit.readAll().contains(("ExecStart=\"" + orvik + "\" daemon\n").toUtf8()));
    QCOMPARE(systemctl.Count("daemon-reload"), 1);

    QString repo = home.InitRepo("repo");
    QCOMPARE(home.Orvik({"project", "add", repo}).code, 0);
    TestHome::Ran run = home.Orvik({"run", "-d", "--ws", "repo/checkout", "--", "sleep", "1000"});
    QVERIFY2(run.code == 0, run.err.constData());
    QList<QByteArray> listed = home.Orvik({"ls"}).out.split('\n');
    QVERIFY(listed.size() > 1);
    QByteArray session = listed[1].split(' ').value(0);
    QVERIFY(!session.isEmpty());

    pid_t daemon = static_cast<pid_t>(home.DaemonPid());
    QVERIFY(daemon > 1);
    QVERIFY(TestHome::Stop(daemon));
    QVERIFY(::kill(static_cast<pid_t>(corvane.pid()), SIGTERM) == 0);
    int code = corvane.WaitEnded();
    QVERIFY(::kill(daemon, SIGCONT) == 0);
    QCOMPARE(code, 0);
    TestHome::Ran after = home.Orvik({"ls"});
    QCOMPARE(after.code, 0);
    QVERIFY2(after.out.contains(session + "  "), after.out.constData());
  }

  // --unregister: the unit goes with one reload; no daemon, no window,
  // and no display needed.
  void Unregisters() {
    TestHome home;
    RecordingSystemctl systemctl;
    QDir().mkpath(QFileInfo(DaemonUnit::Path()).path());
    QFile unit(DaemonUnit::Path());
    QVERIFY(unit.open(QIODevice::WriteOnly));
    unit.close();
    Corvane corvane({"--unregister"}, /*headless=*/true);
    QCOMPARE(corvane.WaitEnded(), 0);
    QVERIFY(!QFile::exists(DaemonUnit::Path()));
    QCOMPARE(systemctl.Runs(), QStringList{"--user daemon-reload"});
    QCOMPARE(home.DaemonPid(), 0);
  }
};

QTEST_GUILESS_MAIN(CorvaneProgramTest)
#include "corvane_program_test.moc"
