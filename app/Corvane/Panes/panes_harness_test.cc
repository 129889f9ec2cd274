// corvane-panes-harness as a process, offscreen, in a home folder of its
// own: it draws a fixture's layout with running terminals and a dead pane,
// searches, saves the picture, and refuses bad input.
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kWaitMs = 60000;

void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// A live session with a command of its own beside a lost one; a second
// workspace whose session has none (the sample text).
constexpr const char* kFixture = R"({
  "sessions": [
    {"id": "live", "role": "SESSION_ROLE_SHELL", "status": "SESSION_STATUS_IDLE",
     "command": ["/bin/sh", "-c", "echo needle one; echo needle two; exec cat"]},
    {"id": "gone", "role": "SESSION_ROLE_SHELL", "status": "SESSION_STATUS_LOST"},
    {"id": "plain", "role": "SESSION_ROLE_SHELL", "status": "SESSION_STATUS_IDLE", "title": "plain"}
  ],
  "layouts": [
    {"workspaceId": "w1", "paneLayout": {"schema": 1, "focusedPane": "A", "root": {"split": {
      "direction": "SPLIT_DIRECTION_HORIZONTAL", "ratio": 0.5,
      "first": {"pane": {"id": "A", "selectedTab": "t1", "tabs": [{"id": "t1", "sessionId": "live"}]}},
      "second": {"pane": {"id": "B", "selectedTab": "t2", "tabs": [{"id": "t2", "sessionId": "gone"}]}}}}}},
    {"workspaceId": "w2", "paneLayout": {"schema": 1, "focusedPane": "C", "root": {
      "pane": {"id": "C", "selectedTab": "t3", "tabs": [{"id": "t3", "sessionId": "plain"}]}}}}
  ]
})";

}  // namespace

class PanesHarnessTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir home_;

  // Runs the harness to its end; its exit status.
  int Run(const QStringList& arguments, QByteArray* err = nullptr) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home_.path());
    env.insert("XDG_CONFIG_HOME", home_.path() + "/config");
    QProcess harness;
    harness.setProcessEnvironment(env);
    harness.start(HARNESS_BIN, arguments);
    if (!harness.waitForFinished(kWaitMs)) return -1;
    if (err != nullptr) *err = harness.readAllStandardError();
    return harness.exitStatus() == QProcess::NormalExit ? harness.exitCode() : -1;
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(home_.isValid());
    Write(home_.path() + "/state.json", kFixture);
  }

  // Each workspace, with and without a search, ends in a picture of the
  // window once its terminals have drawn.
  void SavesThePicture() {
    struct Case {
      QStringList extra;
      const char* name;
    };
    for (const Case& c : {Case{{}, "first workspace"},
                          Case{{"--find", "needle"}, "search"},
                          Case{{"--layout", "w2"}, "sample text"},
                          Case{{"--layout", "w2", "--find", "warning"}, "sample search"}}) {
      QString out = home_.path() + "/shot.png";
      QFile::remove(out);
      QByteArray err;
      QCOMPARE(Run(QStringList{home_.path() + "/state.json", "--shot", out} + c.extra, &err), 0);
      QImage image(out);
      QVERIFY2(!image.isNull(), c.name);
      QCOMPARE(image.size(), QSize(1400, 860));
    }
  }

  void BadInput() {
    Write(home_.path() + "/not-json", "{layouts: [");
    struct Case {
      QStringList arguments;
      QByteArray said;
    };
    for (const Case& c : {
             Case{{home_.path() + "/missing.json"}, "missing.json"},
             Case{{home_.path() + "/not-json"}, "not-json"},
             Case{{home_.path() + "/state.json", "--layout", "w9"}, "no layout for workspace \"w9\""},
             Case{{}, "usage"},
         }) {
      QByteArray err;
      QCOMPARE(Run(c.arguments, &err), 2);
      QVERIFY2(err.contains(c.said), err.constData());
    }
  }
};

QTEST_GUILESS_MAIN(PanesHarnessTest)
#include "panes_harness_test.moc"
