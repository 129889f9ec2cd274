// The Daemon pane offscreen over a mirror the test feeds and a clock it
// moves: the phase across the 10 s mark, the status rows and their "—"
// rules before and after a drop, the buttons during a restart and a kill
// through the real launcher on a stand-in for orvik, the kill only after a
// yes, and the log revealed.
#include <sys/stat.h>

#include <QFile>
#include <limits>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <unistd.h>

#include "app/Corvane/Connection/fake_ticker.h"
#include "app/Corvane/Settings/daemon_pane.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/shown_as_text_testing.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"

using namespace corvane::settings;
using corvane::connection::ConnectionModel;
using corvane::connection::FakeTicker;
using corvane::orvikclient::DaemonLauncher;
using corvane::orvikclient::StreamUpdate;
using corvane::state::DaemonCommands;
using corvane::state::DaemonError;
using corvane::state::DaemonState;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace errs = corvane::errs;
namespace v1 = corvane::v1;

namespace {

// A ceiling for waits on a real child process, not a delay: the QTRY macros poll and go on as soon
// as the condition holds.
constexpr int kWaitMs = 60000;
const QString kNone = QStringLiteral("\u2014");

// orvik as a script that waits for the test before it answers; each run
// leaves a line in "runs".
class StubOrvik {
 public:
  // The script writes its line to "runs" before it opens the pipe, so a count that has gone up
  // means a run has started and is waiting, or about to wait, for Release. It prints its JSON only
  // after that.
  StubOrvik() {
    QFile f(File("orvik"));
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\necho run >> \"$(dirname \"$0\")/runs\"\nread go < \"$(dirname \"$0\")/go\"\n"
            "echo '{\"mode\":\"detached\",\"channel\":\"'\"$ORVIK_CHANNEL\"'\",\"daemon_version\":\"v1\",\"socket\":\"/s\"}'\n");
    f.close();
    // The file is created without an execute bit, which running it by path needs.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ::mkfifo(File("go").toLocal8Bit().constData(), 0600);
  }
  QString File(const QString& name) const { return dir_.path() + "/" + name; }
  // Counts newlines, one per run. Before the first run the file does not exist, the open fails and
  // the count is 0.
  int runs() const {
    QFile f(File("runs"));
    return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count('\n')) : 0;
  }
  // Opening a pipe for writing blocks until a reader has it open, so call this only after runs()
  // shows a new run; otherwise the test's own thread would hang here. The script reads one line,
  // so one call lets one run finish.
  void Release() const {
    int fd = ::open(File("go").toLocal8Bit().constData(), O_WRONLY);
    QVERIFY(fd >= 0);
    QVERIFY(::write(fd, "go\n", 3) == 3);
    ::close(fd);
  }

 private:
  QTemporaryDir dir_;
};

// The future is already finished when it is returned, so a confirmation needs no dialog. It shares
// the result with the promise, which may go out of scope here.
QFuture<bool> Answer(bool yes) {
  QPromise<bool> promise;
  promise.start();
  promise.addResult(yes);
  promise.finish();
  return promise.future();
}

// The order of the members matters: the state reads the ticker's clock, the launcher needs the
// script's path, and the pane holds pointers to the model and the ticker. They are built from top
// to bottom and destroyed in reverse, so the pane goes first.
struct Rig {
  FakeTicker ticker{std::chrono::system_clock::time_point(seconds(1'700'000'000))};
  // Both the starting time and the clock come from the fake ticker, so time in the mirror passes
  // only when a test calls Advance.
  DaemonState state{ticker.Now(), [this] { return ticker.Now(); }};
  StubOrvik orvik;
  DaemonLauncher launcher{orvik.File("orvik").toStdString(), seconds(60), seconds(60), seconds(60)};
  ConnectionModel model{&state, &launcher,
                        DaemonCommands([]() -> errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
                          // A command that asks for a connection gets kNotConnected, so the tests
                          // put a status into the model themselves with SetStatus.
                          return DaemonError{DaemonError::Kind::kNotConnected, {}}.ToError();
                        }),
                        "dev", "/nonexistent-home"};
  int confirmations = 0;
  bool answer = false;
  std::vector<std::string> revealed;
  DaemonPane pane{&model, &ticker, {"0.1.0 (1)", "1a2b3c4"},
                  [this] {
                    ++confirmations;
                    return Answer(answer);
                  },
                  [this](const std::string& path) { revealed.push_back(path); }};
};

// The socket is left unset on purpose, which gives the tests a row without a value even while
// connected.
v1::StatusResponse Status(long long started_seconds) {
  v1::StatusResponse s;
  s.set_daemon_version("v0.1.0");
  s.set_pid(4242);
  // Zero stands for "no start time": the field stays absent rather than being set to the epoch.
  if (started_seconds != 0) s.mutable_started_at()->set_seconds(started_seconds);
  s.set_mode("detached");
  s.set_channel("dev");
  // The path carries an escape character, so a row that showed it raw would fail the test. The "["
  // is not a hex digit and so ends the \x1b escape.
  s.set_root("/home/a/.orvik-dev\x1b[2J");
  s.set_log_path("/home/a/.orvik-dev/run/orvikd.log");
  return s;
}

}  // namespace

// Qt Test runs each private slot as a test of its own, and each test that needs a pane builds a
// fresh Rig.
class DaemonPaneTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void UptimeTexts() {
    // A start time ahead of the local clock gives a negative span, which is shown as zero.
    QCOMPARE(DaemonPane::UptimeText(seconds(-5)), QString("0 sec"));
    QCOMPARE(DaemonPane::UptimeText(seconds(45)), QString("45 sec"));
    QCOMPARE(DaemonPane::UptimeText(seconds(125)), QString("2 min, 5 sec"));
    // Only the two largest units are shown: 3725 is 3600 + 2 * 60 + 5, and the 5 seconds are
    // dropped.
    QCOMPARE(DaemonPane::UptimeText(seconds(3725)), QString("1 hr, 2 min"));
    QCOMPARE(DaemonPane::UptimeText(seconds(86400 + 4 * 3600)), QString("1 day, 4 hr"));
    // A second unit of zero is still written out.
    QCOMPARE(DaemonPane::UptimeText(seconds(3 * 86400)), QString("3 days, 0 hr"));
  }

  void PhasesAndRows() {
    Rig r;
    r.pane.show();
    QCOMPARE(r.ticker.running(), 1);
    // Disconnected since the mirror was made.
    QCOMPARE(r.pane.RowText("Connection:"), QString::fromUtf8("Reconnecting\u2026"));
    for (const char* row : {"orvikd:", "PID:", "Uptime:", "Mode:", "Root:", "Socket:", "Log:"}) {
      QCOMPARE(r.pane.RowText(row), kNone);
    }
    QCOMPARE(r.pane.RowText("Corvane:"), QString("0.1.0 (1)"));
    QCOMPARE(r.pane.RowText("Commit:"), QString("1a2b3c4"));
    // 9.9 s and then 0.1 s land on exactly 10 s, so this pins down that the mark itself already
    // counts as not responding.
    r.ticker.Advance(milliseconds(9900));
    QCOMPARE(r.pane.RowText("Connection:"), QString::fromUtf8("Reconnecting\u2026"));
    r.ticker.Advance(milliseconds(100));
    QCOMPARE(r.pane.RowText("Connection:"), QString("Not responding"));

    // The clock is not moved here, so the row has to follow the mirror's change and not the next
    // tick.
    r.state.Apply(StreamUpdate::Snapshot({}));
    QCOMPARE(r.pane.RowText("Connection:"), QString("Connected"));
    const long long now = std::chrono::duration_cast<seconds>(r.ticker.Now().time_since_epoch()).count();
    r.model.SetStatus(Status(now - 3725));
    QCOMPARE(r.pane.RowText("orvikd:"), QString("v0.1.0"));
    QCOMPARE(r.pane.RowText("PID:"), QString("4242"));
    QCOMPARE(r.pane.RowText("Uptime:"), QString("1 hr, 2 min"));
    QCOMPARE(r.pane.RowText("Mode:"), QString("detached"));
    QCOMPARE(r.pane.RowText("Channel:"), QString("dev"));
    QCOMPARE(r.pane.RowText("Root:"), QString::fromUtf8("/home/a/.orvik-dev\u241b[2J"));
    QVERIFY(corvane::state::FindShowing(&r.pane, "/home/a/").labels >= 1);
    QVERIFY(corvane::state::FindShowing(&r.pane, "/home/a/").faults.isEmpty());  // paths show as text
    QCOMPARE(r.pane.RowText("Socket:"), kNone);
    QCOMPARE(r.pane.RowText("Log:"), QString("/home/a/.orvik-dev/run/orvikd.log"));
    // The uptime keeps counting.
    r.ticker.Advance(seconds(60));
    // 3725 + 60 is 3785 seconds, that is 1 hr, 3 min and 5 dropped seconds. No new status was set,
    // so the tick alone moved the text.
    QCOMPARE(r.pane.RowText("Uptime:"), QString("1 hr, 3 min"));

    // A drop: the daemon's own facts go, the paths stay; 10 s later it is
    // not responding, on the tick alone.
    r.state.Apply(StreamUpdate::Disconnected());
    QCOMPARE(r.pane.RowText("Connection:"), QString::fromUtf8("Reconnecting\u2026"));
    QCOMPARE(r.pane.RowText("orvikd:"), kNone);
    QCOMPARE(r.pane.RowText("PID:"), kNone);
    QCOMPARE(r.pane.RowText("Uptime:"), kNone);
    QCOMPARE(r.pane.RowText("Mode:"), QString("detached"));
    QCOMPARE(r.pane.RowText("Log:"), QString("/home/a/.orvik-dev/run/orvikd.log"));
    r.ticker.Advance(seconds(10));
    QCOMPARE(r.pane.RowText("Connection:"), QString("Not responding"));

    // No start time, or one out of any range.
    r.state.Apply(StreamUpdate::Reconnected());
    r.model.SetStatus(Status(0));
    QCOMPARE(r.pane.RowText("Uptime:"), kNone);
    // Any text passes here; what matters is that the lowest possible start time gets through the
    // uptime calculation.
    r.model.SetStatus(Status(std::numeric_limits<long long>::min()));
    QVERIFY(!r.pane.RowText("Uptime:").isEmpty());

    r.pane.reveal_button()->click();
    // The expected path is the home directory given to the model, not the log path from the
    // status. The Rig's callback records it, so no file manager opens.
    QCOMPARE(r.revealed, std::vector<std::string>{"/nonexistent-home"});
    r.pane.hide();
    QCOMPARE(r.ticker.running(), 0);
  }

  void ButtonsDuringRestartAndKill() {
    Rig r;
    r.pane.show();
    QVERIFY(!r.pane.busy());
    r.pane.restart_button()->click();
    QVERIFY(r.model.restarting());
    QVERIFY(!r.pane.restart_button()->isEnabled());
    QVERIFY(!r.pane.kill_button()->isEnabled());
    QVERIFY(r.pane.busy());
    // Wait for the run before releasing it, as Release blocks without a reader.
    QTRY_COMPARE_WITH_TIMEOUT(r.orvik.runs(), 1, kWaitMs);
    r.orvik.Release();
    QTRY_VERIFY_WITH_TIMEOUT(!r.model.restarting(), kWaitMs);
    QVERIFY(r.pane.restart_button()->isEnabled());
    QVERIFY(r.pane.kill_button()->isEnabled());
    QVERIFY(!r.pane.busy());

    // Declined: the daemon is never asked.
    r.answer = false;
    r.pane.kill_button()->click();
    QTRY_COMPARE(r.confirmations, 1);
    // Gives a kill that was wrongly started a chance to show itself before the checks below.
    QCoreApplication::processEvents();
    QVERIFY(!r.model.killing());
    QCOMPARE(r.orvik.runs(), 1);

    r.answer = true;
    r.pane.kill_button()->click();
    QTRY_VERIFY_WITH_TIMEOUT(r.model.killing(), kWaitMs);
    QVERIFY(!r.pane.restart_button()->isEnabled());
    // The count is cumulative: one run from the restart, none from the declined kill, and this
    // one.
    QTRY_COMPARE_WITH_TIMEOUT(r.orvik.runs(), 2, kWaitMs);
    r.orvik.Release();
    QTRY_VERIFY_WITH_TIMEOUT(!r.model.killing(), kWaitMs);
    QVERIFY(r.pane.kill_button()->isEnabled());
  }
};

QTEST_MAIN(DaemonPaneTest)
#include "daemon_pane_test.moc"
