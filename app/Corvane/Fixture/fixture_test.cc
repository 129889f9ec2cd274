// corvane-fixture as a process, in a home folder of its own.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

namespace {

// An upper bound, not a delay: each wait below returns as soon as its condition holds.
constexpr int kWaitMs = 60000;

// The file is closed when this returns, so a process started afterwards reads all the bytes.
void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

}  // namespace

class FixtureTest : public QObject {
  Q_OBJECT

 private:
  // Shared by both tests, so each uses file names of its own, such as calls.jsonl and
  // bad-calls.jsonl.
  QTemporaryDir home_;

  // Keeps the caller's environment, which the child may need to run at all, and replaces only what
  // would lead it to the user's own files.
  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home_.path());
    env.insert("XDG_CONFIG_HOME", home_.path() + "/config");
    env.insert("XDG_DATA_HOME", home_.path() + "/data");
    return env;
  }

 private Q_SLOTS:
  // The mirror holds the snapshot; the window's requests are logged and
  // answered; no daemon is started.
  void ShowsTheSnapshotAndLogsCalls() {
    QString state = home_.path() + "/state.json";
    QString calls = home_.path() + "/calls.jsonl";
    Write(state, R"({"projects":[{"id":"p1","name":"one"},{"id":"p2","name":"two"}],
                     "workspaces":[{"id":"w1","projectId":"p1"}],
                     "settings":[{"key":"terminal_theme","value":"false"}]})");
    QProcess fixture;
    fixture.setProcessEnvironment(Environment());
    QByteArray err;
    // Output may arrive in pieces, so it is gathered until the awaited text is complete. The
    // signal is delivered while qWaitFor runs the event loop.
    connect(&fixture, &QProcess::readyReadStandardError, [&] { err += fixture.readAllStandardError(); });
    fixture.start(FIXTURE_BIN, {state, "--call-log", calls});
    // The counts follow from the state written above: p1 and p2, w1, and no sessions key.
    QVERIFY(QTest::qWaitFor([&] { return err.contains("2 projects, 1 workspaces, 0 sessions"); }, kWaitMs));
    // SIGTERM's default action would end the process as a crash. NormalExit with code 0 therefore
    // shows that the fixture handles the signal and shuts down in order.
    QVERIFY(::kill(static_cast<pid_t>(fixture.processId()), SIGTERM) == 0);
    QVERIFY(QTest::qWaitFor([&] { return fixture.state() == QProcess::NotRunning; }, kWaitMs));
    QCOMPARE(fixture.exitStatus(), QProcess::NormalExit);
    QCOMPARE(fixture.exitCode(), 0);

    // The window's requests: the selected workspace, empty, gets its
    // shell; what is viewed is reported; the quit resets it last.
    QFile log(calls);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Each logged line ends in a newline, so splitting "a\nb\n" gives "a", "b" and an empty last
    // piece. At least two pieces are needed so that a request is left for lines.last() once the
    // empty one is taken off.
    QList<QByteArray> lines = log.readAll().split('\n');
    QVERIFY(lines.size() >= 2 && lines.takeLast().isEmpty());
    QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QByteArray& line) {
      return line.startsWith(R"({"method":"/corvane.v1.SessionService/CreateSession","request":{"workspaceId":"w1",)");
    }));
    QCOMPARE(lines.last(),
             QByteArray(R"({"method":"/corvane.v1.SessionService/SetViewed","request":{"clientName":"app"}})"));
    QVERIFY(!QDir(home_.path() + "/.orvik").exists());
    QVERIFY(!QDir(home_.path() + "/.orvik-dev").exists());
  }

  // Bad arguments and fixtures end at once with status 2 and a reason.
  void BadInput() {
    QString calls = home_.path() + "/bad-calls.jsonl";
    Write(home_.path() + "/not-json", "{projects: [");
    Write(home_.path() + "/unknown-field", R"({"projects":[{"id":"p1","colour":"red"}]})");
    Write(home_.path() + "/good.json", "{}");
    struct Case {
      QStringList arguments;
      QByteArray said;
    };
    // In order: a file that is absent, one that is not JSON, one with a field the snapshot lacks,
    // no --call-log, a log in a folder that does not exist, and an unknown command.
    for (const Case& c : {
             Case{{home_.path() + "/missing.json", "--call-log", calls}, "missing.json"},
             Case{{home_.path() + "/not-json", "--call-log", calls}, "not-json"},
             Case{{home_.path() + "/unknown-field", "--call-log", calls}, "unknown-field"},
             Case{{home_.path() + "/good.json"}, "usage"},
             Case{{home_.path() + "/good.json", "--call-log", home_.path() + "/no/such/dir/calls"}, "cannot be written"},
             Case{{home_.path() + "/good.json", "--call-log", calls, "--command", "splitSideways"},
                  "no command splitSideways"},
         }) {
      QProcess fixture;
      fixture.setProcessEnvironment(Environment());
      fixture.start(FIXTURE_BIN, c.arguments);
      // Also false when the process could not be started. After it, standard error is complete and
      // can be read in one go.
      QVERIFY(fixture.waitForFinished(kWaitMs));
      QCOMPARE(fixture.exitCode(), 2);
      QByteArray err = fixture.readAllStandardError();
      QVERIFY2(err.contains(c.said), err.constData());
    }
  }
};

// No GUI application is needed here: the test only runs processes, and the core event loop serves
// QProcess.
QTEST_GUILESS_MAIN(FixtureTest)
#include "fixture_test.moc"
