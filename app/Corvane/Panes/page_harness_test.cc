// corvane-page-harness as the build lays it out. Over orvikd in a home of
// its own: the empty workspace's shell shows, and the pane's child is the
// orvik beside the program attached to it with exactly the launch
// environment; a picture of it is taken. Over a fixture: a restart that
// ended two sessions is announced on the first run and not on the second.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTest>
#include <map>

#include "app/OrvikClient/Sources/build_facts.h"
#include "corvane/v1/session.pb.h"
#include "corvane/v1/workspace.pb.h"
#include "app/OrvikClient/Tests/json_message.h"
#include "app/OrvikClient/Tests/test_home.h"

using orvikclient_test::TestHome;

namespace {

// Milliseconds, for both the wait for "ready" and the wait for exit. It is longer than the 30000
// the harness gives itself with --shot, so a page that never gets ready ends as exit status 1 and
// not as a timeout here.
constexpr int kWait = 60000;

// The harness with the test's environment; its output is read as it comes.
struct Harness {
  QProcess process;
  QByteArray out;

  explicit Harness(const QStringList& args) {
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The lambda holds this, so a Harness has to stay where it was built; the QProcess member
    // already rules out copies.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { out += process.readAllStandardOutput(); });
    process.start(PAGE_HARNESS_BIN, args);
  }
  // A failed QCOMPARE returns from the test at once, so the program may still be running here.
  ~Harness() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(10000);
    }
  }
  // Compares whole lines: "workspace w1\nready\n" splits into "workspace w1", "ready" and an empty
  // piece, so "ready" matches but "work" does not.
  bool Said(const QByteArray& line) const { return out.split('\n').contains(line); }
  // Gives the exit code, or -1 when the program is still running after kWait or has crashed. The
  // wait runs the event loop, so output keeps arriving in out meanwhile.
  int Finish() {
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kWait)) return -1;
    out += process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
};

// The children of pid running `orvik attach`: pid to arguments.
std::map<QString, QList<QByteArray>> ChildrenOf(qint64 pid) {
  std::map<QString, QList<QByteArray>> found;
  std::map<QString, QString> parent;
  std::map<QString, QList<QByteArray>> args;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    QFile stat("/proc/" + entry + "/stat");
    QFile cmdline("/proc/" + entry + "/cmdline");
    // Folders of /proc that are no process lack these files, and a process can end between the
    // listing and the open; both are passed over.
    if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly)) continue;
    QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last one. "42 (a b) S 7 1" leaves "S 7 1", where rest[1] is the parent,
    // 7.
    QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (rest.size() < 2) continue;
    parent[entry] = QString::fromLatin1(rest[1]);
    QList<QByteArray> words = cmdline.readAll().split('\0');
    // Each argument ends in a NUL, so the split leaves an empty last piece. Without this, "orvik
    // attach ID" would count as four words and fail the size check below.
    if (!words.isEmpty() && words.last().isEmpty()) words.removeLast();
    args[entry] = words;
  }
  QString top = QString::number(pid);
  for (const auto& [p, words] : args) {
    // Direct children only. words[0] is not checked here; the caller compares it with the path it
    // expects.
    if (words.size() == 3 && words[1] == "attach" && parent[p] == top) found[p] = words;
  }
  return found;
}

// The environment the process was started with. An unreadable file gives an empty map, which fails
// the caller's comparison.
std::map<QByteArray, QByteArray> EnvironOf(const QString& pid) {
  std::map<QByteArray, QByteArray> env;
  QFile file("/proc/" + pid + "/environ");
  if (!file.open(QIODevice::ReadOnly)) return env;
  for (const QByteArray& kv : file.readAll().split('\0')) {
    // Cuts at the first '=', so "A=b=c" gives A the value "b=c"; the empty piece after the last
    // NUL has none and is dropped.
    int eq = kv.indexOf('=');
    if (eq > 0) env[kv.left(eq)] = kv.mid(eq + 1);
  }
  return env;
}

// A workspace whose two shells a restart ended, one of them in a pane.
constexpr const char* kRestarted = R"({
  "workspaces": [{"id": "w1", "name": "api", "status": "WORKSPACE_STATUS_READY", "path": "/tmp"}],
  "sessions": [
    {"id": "aaaaaaaaaaaa", "workspaceId": "w1", "role": "SESSION_ROLE_SHELL", "status": "SESSION_STATUS_LOST",
     "endReason": "SESSION_END_REASON_RESTART"},
    {"id": "bbbbbbbbbbbb", "workspaceId": "w1", "role": "SESSION_ROLE_SHELL", "status": "SESSION_STATUS_LOST",
     "endReason": "SESSION_END_REASON_RESTART"}
  ],
  "layouts": [{"workspaceId": "w1", "paneLayout": {
    "root": {"pane": {"id": "A", "tabs": [{"id": "t1", "sessionId": "aaaaaaaaaaaa"}], "selectedTab": "t1"}},
    "focusedPane": "A"}}]
})";

}  // namespace

class PageHarnessTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void OverTheDaemon() {
    TestHome home("corvane-page-harness");
    home.StartDaemon();
    QCOMPARE(home.Orvik({"project", "add", home.InitRepo("repo")}).code, 0);
    auto listed = orvikclient_test::FromJson<corvane::v1::ListWorkspacesResponse>(home.Orvik({"ws", "ls", "-a", "--json"}).out);
    QCOMPARE(listed.workspaces_size(), 1);
    const corvane::v1::Workspace& workspace = listed.workspaces(0);
    QString orvik = QFileInfo(PAGE_HARNESS_BIN).absolutePath() + "/orvik";

    {
      Harness harness({});
      // "ready" is said only once the terminal has output, so the session and its attach process
      // exist before they are looked up below.
      QTRY_VERIFY_WITH_TIMEOUT(harness.Said("ready"), kWait);
      QVERIFY(harness.Said("workspace " + QByteArray::fromStdString(workspace.id())));
      auto sessions = orvikclient_test::FromJson<corvane::v1::ListSessionsResponse>(home.Orvik({"ls", "-a", "--json"}).out);
      QCOMPARE(sessions.sessions_size(), 1);
      std::map<QString, QList<QByteArray>> children = ChildrenOf(harness.process.processId());
      QCOMPARE(children.size(), size_t(1));
      QCOMPARE(children.begin()->second,
               (QList<QByteArray>{orvik.toUtf8(), "attach", QByteArray::fromStdString(sessions.sessions(0).id())}));
      // The maps are compared whole, so a variable too many fails the test just as a missing one
      // does. The three set below replace inherited values of the same name.
      std::map<QByteArray, QByteArray> want;
      QProcessEnvironment mine = QProcessEnvironment::systemEnvironment();
      for (const QString& key : mine.keys()) want[key.toUtf8()] = mine.value(key).toUtf8();
      want["TERM"] = "xterm-256color";
      want["ORVIK_CLIENT"] = "app";
      want["ORVIK_CHANNEL"] = QByteArray::fromStdString(corvane::orvikclient::CurrentChannel());
      QCOMPARE(EnvironOf(children.begin()->first), want);
      // The cwd link gives a resolved path, so the workspace's path is resolved too, in case a
      // folder above it is a symbolic link.
      QCOMPARE(QFile::symLinkTarget("/proc/" + children.begin()->first + "/cwd"),
               QDir(QString::fromStdString(workspace.path())).canonicalPath());
      // The harness turns the signal into a normal quit, hence status 0; dying from the signal
      // itself would make Finish return -1.
      harness.process.terminate();
      QCOMPARE(harness.Finish(), 0);
    }

    // Again, with a picture: the same shell shows, and no other starts.
    QString shot = home.Path() + "/page.png";
    Harness again({"--shot", shot});
    QCOMPARE(again.Finish(), 0);
    QVERIFY(again.Said("ready"));
    QImage image(shot);
    QVERIFY(!image.isNull() && image.width() >= 1000);
    // The count is still 1: the second run attached to the first run's session.
    auto sessions = orvikclient_test::FromJson<corvane::v1::ListSessionsResponse>(home.Orvik({"ls", "-a", "--json"}).out);
    QCOMPARE(sessions.sessions_size(), 1);
    if (qEnvironmentVariableIsSet("PAGE_SHOT")) QFile::copy(shot, qEnvironmentVariable("PAGE_SHOT"));
  }

  void RestartNoticeOnceAcrossRuns() {
    TestHome home("corvane-page-notice");
    QString fixture = home.Path() + "/state.json";
    QFile f(fixture);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(kRestarted);
    // Closing flushes the snapshot to disk before the harness reads it.
    f.close();
    QString calls = home.Path() + "/calls.jsonl";

    Harness first({"--fixture", fixture, "--call-log", calls, "--shot", home.Path() + "/first.png"});
    QCOMPARE(first.Finish(), 0);
    // Both lost sessions count, though only one of them is in a pane.
    QVERIFY2(first.Said("restart notice: 2 sessions ended when the computer restarted"), first.out.constData());
    if (qEnvironmentVariableIsSet("NOTICE_SHOT")) QFile::copy(home.Path() + "/first.png", qEnvironmentVariable("NOTICE_SHOT"));

    // The same fixture again: only what the first run stored in its settings can keep the notice
    // quiet. The check below searches the raw output, so a notice with any other count would fail
    // it too.
    Harness second({"--fixture", fixture, "--call-log", calls, "--shot", home.Path() + "/second.png"});
    QCOMPARE(second.Finish(), 0);
    QVERIFY(second.Said("ready"));
    QVERIFY2(!second.out.contains("restart notice"), second.out.constData());
  }
};

QTEST_MAIN(PageHarnessTest)
#include "page_harness_test.moc"
