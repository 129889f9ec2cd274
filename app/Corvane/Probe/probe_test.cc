// corvane-probe as a real process against the real orvik and orvikd in a
// home folder of their own.
#include <signal.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include "app/OrvikClient/Tests/test_home.h"

using orvikclient_test::TestHome;

namespace {

constexpr int kWaitMs = 120000;

// A running probe and the lines it printed, parsed.
class Probe {
 public:
  explicit Probe(const QStringList& flags = {}) {
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
      buffer_ += process_.readAllStandardOutput();
      for (qsizetype nl; (nl = buffer_.indexOf('\n')) >= 0; buffer_.remove(0, nl + 1)) {
        lines.push_back(QJsonDocument::fromJson(buffer_.left(nl)).object());
      }
    });
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(PROBE_BIN, QStringList{"--orvik", ORVIK_BIN} + flags);
  }
  ~Probe() {
    process_.kill();
    process_.waitForFinished(10000);
  }

  // The first key of each line from index from on: "snapshot", "event", ...
  QStringList Kinds(int from = 0) const {
    QStringList kinds;
    for (int i = from; i < lines.size(); ++i) kinds << lines[i].keys().value(0);
    return kinds;
  }
  // Waits for a line whose first key is kind, at or after from; its index.
  int WaitFor(const QString& kind, int from = 0) const {
    int found = -1;
    (void)QTest::qWaitFor(
        [&] {
          for (int i = from; i < lines.size(); ++i) {
            if (lines[i].contains(kind)) {
              found = i;
              return true;
            }
          }
          return false;
        },
        kWaitMs);
    return found;
  }

  QList<QJsonObject> lines;

 private:
  QProcess process_;
  QByteArray buffer_;
};

}  // namespace

class ProbeTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A snapshot first, with the mirror's counts after it; a session started
  // with orvik run arrives as an event. A daemon stopped past the probe's
  // deadline gives disconnected; continued, reconnected and no snapshot.
  void FollowsTheDaemon() {
    TestHome home;
    home.StartDaemon();
    QString repo = home.InitRepo("repo");
    QCOMPARE(home.Orvik({"project", "add", repo}).code, 0);
    Probe probe({"--mirror"});
    QCOMPARE(probe.WaitFor("snapshot"), 0);
    QCOMPARE(probe.WaitFor("mirror"), 1);
    QCOMPARE(probe.lines[1]["mirror"].toObject()["projects"].toInt(), 1);
    QCOMPARE(probe.lines[1]["mirror"].toObject()["connected"].toBool(), true);

    TestHome::Ran run = home.Orvik({"run", "-d", "--ws", "repo/checkout", "--", "sleep", "1000"});
    QVERIFY2(run.code == 0, run.err.constData());
    QVERIFY(QTest::qWaitFor(
        [&] {
          for (const QJsonObject& line : probe.lines) {
            if (line["event"].toObject().contains("sessionChanged")) return true;
          }
          return false;
        },
        kWaitMs));

    pid_t pid = static_cast<pid_t>(home.DaemonPid());
    QVERIFY(pid > 1);
    int before = static_cast<int>(probe.lines.size());
    QVERIFY(TestHome::Stop(pid));
    int lost = probe.WaitFor("disconnected", before);
    QVERIFY(kill(pid, SIGCONT) == 0);
    QVERIFY(lost >= 0);
    int back = probe.WaitFor("reconnected", lost);
    QVERIFY(back >= 0);
    QCOMPARE(home.Orvik({"config", "set", "notifications", "false"}).code, 0);
    int next = probe.WaitFor("event", back);
    QVERIFY(next >= 0);
    QVERIFY2(!probe.Kinds(back).contains("snapshot"), qPrintable(probe.Kinds(back).join(' ')));
  }

  // A restarted daemon: disconnected, reconnected, then its snapshot.
  void DaemonRestarted() {
    TestHome home;
    Probe probe;
    QCOMPARE(probe.WaitFor("snapshot"), 0);
    TestHome::Ran restarted = home.Orvik({"daemon", "restart", "--reason", "test", "--json"});
    QVERIFY2(restarted.code == 0, restarted.err.constData());
    QVERIFY(probe.WaitFor("snapshot", 1) > 0);
    QCOMPARE(probe.Kinds(), (QStringList{"snapshot", "disconnected", "reconnected", "snapshot"}));
  }
};

QTEST_GUILESS_MAIN(ProbeTest)
#include "probe_test.moc"
