// The connection model's texts and rules, the log's place on real folders,
// the file manager reached over the test's own session bus, the failure
// alert's host, and restarts and kills through the real launcher on shell
// scripts standing in for orvik.
#include <sys/stat.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "app/Corvane/Connection/connection_model.h"
#include "app/Corvane/Connection/connection_phase.h"
#include "app/Corvane/Connection/log_target.h"
#include "app/Corvane/Connection/restart_failure.h"
#include "app/Corvane/Connection/restart_failure_alert.h"
#include "app/Corvane/Connection/reveal_in_file_manager.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/daemon_launcher_error.h"

using namespace corvane::connection;
using corvane::orvikclient::DaemonLauncher;
using corvane::orvikclient::DaemonLauncherError;
using corvane::state::DaemonCommands;
using corvane::state::DaemonError;
using corvane::state::DaemonState;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace errs = corvane::errs;

namespace {

// A ceiling and not a delay: the QTRY macros go on as soon as their condition holds, so a high
// value costs time only when a test fails.
constexpr int kWaitMs = 60000;
using Clock = std::chrono::system_clock;

// A shell script standing in for orvik; each run appends a line to "runs"
// beside it.
class StubOrvik {
 public:
  // Writes the script with its counting line ahead of the body, so that a run is counted even when
  // the body blocks, fails or is ended early. The script finds its folder through $0, since the
  // launcher may start it from elsewhere.
  explicit StubOrvik(const QByteArray& body) {
    QFile f(path());
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\necho run >> \"$(dirname \"$0\")/runs\"\n" + body + "\n");
    // Closed before use, because the text must be flushed and Linux refuses to execute a file that
    // is still open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QString path() const { return dir_.path() + "/orvik"; }
  QString File(const QString& name) const { return dir_.path() + "/" + name; }
  // Counts the lines in "runs"; as long as the script has not started there is no such file, and
  // the answer is 0.
  int runs() const {
    QFile f(File("runs"));
    return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count('\n')) : 0;
  }

 private:
  // Removes the script and its files when the stub goes, so the stub must outlive the runs it
  // serves.
  QTemporaryDir dir_;
};

// Commands without a connection, so a status can reach the model only through SetStatus.
DaemonCommands Disconnected() {
  return DaemonCommands([]() -> errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
    return DaemonError{DaemonError::Kind::kNotConnected, {}}.ToError();
  });
}

// Creates an empty file, or empties one that exists; the folder must be there already. A failed
// QVERIFY marks the test as failed but returns only from this helper, and the caller carries on.
void Touch(const QString& path) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
}

// Stands in for the desktop's file manager on the bus; records the items.
class FileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList shown;

 public Q_SLOTS:
  // Adds to the list instead of replacing it, so a call made twice would show in its size.
  Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

}  // namespace

// Qt Test runs the private slots as tests, in the order declared. A slot whose name ends in _data
// fills the table for the slot named without it, which then runs once for each row. The class has
// no fields, so the tests pass nothing on to one another through it.
class ConnectionTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void PhaseAtTheTenSecondMark_data() {
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("since_ms");  // -1: no time known
    QTest::addColumn<int>("phase");
    QTest::newRow("connected") << true << -1 << int(ConnectionPhase::kLive);
    QTest::newRow("since unknown") << false << -1 << int(ConnectionPhase::kReconnecting);
    QTest::newRow("just dropped") << false << 0 << int(ConnectionPhase::kReconnecting);
    QTest::newRow("9.9 s") << false << 9900 << int(ConnectionPhase::kReconnecting);
    // With the row before it, pins the comparison: 9900 ms is still reconnecting, and 10000 ms is
    // the first value that is not.
    QTest::newRow("10.0 s") << false << 10000 << int(ConnectionPhase::kNotResponding);
    QTest::newRow("an hour") << false << 3600000 << int(ConnectionPhase::kNotResponding);
    // The clock went back past the drop.
    QTest::newRow("in the future") << false << -30000 << int(ConnectionPhase::kReconnecting);
  }
  void PhaseAtTheTenSecondMark() {
    QFETCH(bool, connected);
    QFETCH(int, since_ms);
    QFETCH(int, phase);
    Clock::time_point at = Clock::time_point(seconds(1'700'000'000));
    std::optional<Clock::time_point> since;
    // Counts back from at, so 9900 places the drop 9.9 s before it and -30000 places it 30 s
    // after, an age below zero. As -1 marks an unknown time, a drop 1 ms ahead cannot be written
    // as a row.
    if (since_ms != -1) since = at - milliseconds(since_ms);
    QCOMPARE(int(PhaseAt(connected, since, at)), phase);
  }

  // A row holds the number of a case in the switch below, and the text expected for that one error
  // under each of the two actions.
  void FailureTexts_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("restart");
    QTest::addColumn<QString>("kill");
    QTest::newRow("timed out") << 0 << "orvik did not finish restarting orvikd within 20 seconds."
                               << "orvik did not finish killing orvikd within 10 seconds.";
    QTest::newRow("failed") << 1 << "orvikd is not running" << "orvikd is not running";
    QTest::newRow("failed, blank") << 2 << "orvik could not restart orvikd." << "orvik could not kill orvikd.";
    QTest::newRow("bad output") << 3 << "orvik answered in a form the app could not read."
                                << "orvik answered in a form the app could not read.";
    QTest::newRow("wrong channel") << 4 << "orvik reached an orvikd of another channel than this app."
                                   << "orvik reached an orvikd of another channel than this app.";
    QTest::newRow("not the launcher's") << 5 << "run /x/orvik: No such file or directory"
                                        << "run /x/orvik: No such file or directory";
    QTest::newRow("wrapped") << 6 << "orvik could not restart orvikd." << "orvik could not kill orvikd.";
  }
  void FailureTexts() {
    QFETCH(int, which);
    QFETCH(QString, restart);
    QFETCH(QString, kill);
    errs::Error err;
    switch (which) {
      case 0: err = DaemonLauncherError::TimedOut("orvik daemon restart").ToError(); break;
      // The text is shown with the white space around it trimmed, and it is the same for both
      // actions.
      case 1: err = DaemonLauncherError::Failed("orvik daemon kill", 1, " \n orvikd is not running\t\r\n").ToError(); break;
      // Trimming leaves nothing here, so the action's own fixed sentence takes its place.
      case 2: err = DaemonLauncherError::Failed("orvik daemon kill", 1, "  \n\t \r\n").ToError(); break;
      case 3: err = DaemonLauncherError::BadOutput("orvik daemon kill", "key missing").ToError(); break;
      case 4: err = DaemonLauncherError::WrongChannel("stable", "dev").ToError(); break;
      // An error that did not come from the launcher is shown in its own words.
      case 5: err = errs::New("run /x/orvik: No such file or directory"); break;
      // The launcher's error must be recognised through the wrapping; otherwise the context "ctx"
      // would turn up in the text.
      case 6: err = errs::Wrap(DaemonLauncherError::Failed("orvik daemon restart", 2, "").ToError(), "ctx"); break;
    }
    // The action passed in chooses the wording, not the command named in the error: case 0 names a
    // restart, yet reads as a kill that took over 10 seconds when asked for kKill.
    QCOMPARE(QString::fromStdString(RestartFailure::Message(err, DaemonAction::kRestart)), restart);
    QCOMPARE(QString::fromStdString(RestartFailure::Message(err, DaemonAction::kKill)), kill);
  }

  // The fallbacks on real folders, as the daemon lays them out.
  void LogTargetOnDisk() {
    QTemporaryDir home;
    const std::string h = home.path().toStdString();
    // Fixes the home and the real disk test, so that the lines below differ only in log path and
    // channel. Their order matters, because each folder or file made on the way changes the later
    // answers.
    auto target = [&](const std::string& log_path, const std::string& channel) {
      return QString::fromStdString(LogTargetFor(log_path, channel, h, PathExistsOnDisk));
    };
    // Nothing there yet: home, on every channel.
    QCOMPARE(target("", "stable"), home.path());
    QCOMPARE(target("", "dev"), home.path());
    QVERIFY(QDir(home.path()).mkpath(".orvik/run"));
    // The folder exists but the log does not, so the folder is the target.
    QCOMPARE(target("", "stable"), home.path() + "/.orvik/run");
    // Only "stable" is the stable folder.
    QCOMPARE(target("", "dev"), home.path());
    // The match is case-sensitive: "Stable" counts as another channel, whose folder is not there
    // yet.
    QCOMPARE(target("", "Stable"), home.path());
    Touch(home.path() + "/.orvik/run/orvikd.log");
    QCOMPARE(target("", "stable"), home.path() + "/.orvik/run/orvikd.log");
    QVERIFY(QDir(home.path()).mkpath(".orvik-dev/run"));
    // A channel named "beta" looks in .orvik-dev too, and finds the folder without a log.
    QCOMPARE(target("", "beta"), home.path() + "/.orvik-dev/run");
    // The status's own path comes first, with its folder as the fallback.
    QVERIFY(QDir(home.path()).mkpath("elsewhere"));
    QCOMPARE(target(h + "/elsewhere/d.log", "stable"), home.path() + "/elsewhere");
    Touch(home.path() + "/elsewhere/d.log");
    QCOMPARE(target(h + "/elsewhere/d.log", "stable"), home.path() + "/elsewhere/d.log");
    // Neither the file nor its folder exists, and the answer is home although
    // .orvik/run/orvikd.log is there by now: a path from the status, even a dead one, rules out
    // the channel's folder.
    QCOMPARE(target(h + "/gone/d.log", "stable"), home.path());
    QCOMPARE(target("not-a-path", "stable"), home.path());
  }

  // Restart and kill through the real launcher on a stand-in that waits
  // for the test: a second request while one runs is dropped, the flag
  // stays set while the failure is reported, and the failure carries the
  // launcher's words and the log target.
  void RestartAndKillGuardedAgainstDoublePresses() {
    // The script blocks on "go" until the test writes to it, then prints nothing but white space
    // as its error and exits with 1. That leads to the fixed sentence checked at the end.
    StubOrvik orvik("read go < \"$(dirname \"$0\")/go\"\nprintf '  \\n \\t \\n' >&2\nexit 1");
    // Made before the launch, since without the pipe the script's read would fail at once and the
    // restart would end too early.
    QVERIFY(::mkfifo(orvik.File("go").toLocal8Bit().constData(), 0600) == 0);
    DaemonLauncher launcher(orvik.path().toStdString(), seconds(60), seconds(60), seconds(60));
    DaemonState state(Clock::now());
    QTemporaryDir home;
    ConnectionModel model(&state, &launcher, Disconnected(), "stable", home.path().toStdString());
    std::vector<RestartFailure> failures;
    std::vector<bool> flag_when_reported;
    model.SetOnFailure([&](const RestartFailure& f) {
      failures.push_back(f);
      flag_when_reported.push_back(model.restarting());
    });
    int restarting_changes = 0;
    connect(&model, &ConnectionModel::RestartingChanged, this, [&] { ++restarting_changes; });

    QFuture<void> first = model.Restart();
    QVERIFY(model.restarting());
    QVERIFY(!model.killing());
    QFuture<void> second = model.Restart();
    // The dropped request comes back finished while the first is still open, which tells the two
    // apart.
    QVERIFY(second.isFinished());
    QVERIFY(!first.isFinished());
    // Waits until the script is known to have started. Opening the pipe for writing blocks until a
    // reader opens it, so without a running script the test would hang on the next step.
    QTRY_COMPARE_WITH_TIMEOUT(orvik.runs(), 1, kWaitMs);

    int fd = ::open(orvik.File("go").toLocal8Bit().constData(), O_WRONLY);
    QVERIFY(fd >= 0);
    QVERIFY(::write(fd, "go\n", 3) == 3);
    ::close(fd);
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), kWaitMs);
    QVERIFY(!model.restarting());
    // One change up and one down; the dropped request added none.
    QCOMPARE(restarting_changes, 2);
    // Counted again after the end, to show that the second request was not merely queued.
    QCOMPARE(orvik.runs(), 1);
    QCOMPARE(failures.size(), size_t(1));
    QCOMPARE(flag_when_reported, std::vector<bool>{true});
    QCOMPARE(QString::fromStdString(failures[0].title), QString("orvikd did not restart"));
    QCOMPARE(QString::fromStdString(failures[0].info), QString("orvik could not restart orvikd."));
    QCOMPARE(QString::fromStdString(failures[0].log_target), home.path());
  }

  // The launcher gives the kill 300 ms while the stub sleeps for 60 s, so it must time out. The
  // text still speaks of 10 seconds, because it is fixed for the action and not taken from the
  // launcher's limit.
  void KillTimesOutWithTheFixedText() {
    // With exec the sleep replaces the shell, so there is a single process to end and no child is
    // left sleeping.
    StubOrvik orvik("exec sleep 60");
    DaemonLauncher launcher(orvik.path().toStdString(), seconds(60), seconds(60), milliseconds(300));
    DaemonState state(Clock::now());
    QTemporaryDir home;
    // Gives the log target a folder without a log in it, which is what the last check expects.
    QVERIFY(QDir(home.path()).mkpath(".orvik-dev/run"));
    ConnectionModel model(&state, &launcher, Disconnected(), "dev", home.path().toStdString());
    std::optional<RestartFailure> failure;
    model.SetOnFailure([&](const RestartFailure& f) { failure = f; });
    QFuture<void> kill = model.Kill();
    QVERIFY(model.killing());
    QVERIFY(model.Kill().isFinished());
    // A restart is a separate action and may run beside the kill.
    QVERIFY(!model.restarting());
    QTRY_VERIFY_WITH_TIMEOUT(kill.isFinished(), kWaitMs);
    QVERIFY(!model.killing());
    QVERIFY(failure);
    QCOMPARE(failure->title, std::string("orvikd was not killed"));
    QCOMPARE(failure->info, std::string("orvik did not finish killing orvikd within 10 seconds."));
    QCOMPARE(QString::fromStdString(failure->log_target), home.path() + "/.orvik-dev/run");
  }

  void VersionNeedsAConnection() {
    StubOrvik orvik("exit 0");
    DaemonLauncher launcher(orvik.path().toStdString(), seconds(5), seconds(5), seconds(5));
    DaemonState state(Clock::now());
    // The home does not exist either, so no fallback for the log is found on disk.
    ConnectionModel model(&state, &launcher, Disconnected(), "stable", "/nonexistent");
    QVERIFY(!model.DaemonVersion());
    corvane::v1::StatusResponse status;
    status.set_daemon_version("v1.2.3");
    status.set_log_path("/nonexistent/elsewhere/orvikd.log");
    int changes = 0;
    connect(&model, &ConnectionModel::StatusChanged, this, [&] { ++changes; });
    model.SetStatus(status);
    // The same status again: equal bytes, so no second signal.
    model.SetStatus(status);
    QCOMPARE(changes, 1);
    // Disconnected: none, whatever is known.
    QVERIFY(!model.DaemonVersion());
    // The status names a log whose file and folder are both missing, which leaves the home path,
    // returned without a check that it exists.
    QCOMPARE(model.LogTarget(), std::string("/nonexistent"));
  }

  // ShowItems with the file's URI when a file manager is on the bus; the
  // folder that holds it opened when none is.
  void RevealsInTheFileManager() {
    QTemporaryDir dir;
    // The space in the name shows whether the path is properly encoded in the URI, as %20.
    Touch(dir.path() + "/orvikd log.txt");
    const std::string file = (dir.path() + "/orvikd log.txt").toStdString();

    std::vector<QUrl> opened;
    // Nobody owns the file manager's name on the bus yet, so this call has to take the fallback.
    RevealInFileManager(file, QDBusConnection::sessionBus(), [&](const QUrl& url) { opened.push_back(url); });
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), size_t(1), kWaitMs);
    QCOMPARE(opened[0], QUrl::fromLocalFile(dir.path()));
    // A target that is itself a folder is opened as it is, not through its parent.
    RevealInFileManager(dir.path().toStdString(), QDBusConnection::sessionBus(),
                        [&](const QUrl& url) { opened.push_back(url); });
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), size_t(2), kWaitMs);
    QCOMPARE(opened[1], QUrl::fromLocalFile(dir.path()));

    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "file-manager");
    FileManager manager;
    // The object is registered before the name, because a call may arrive as soon as the name is
    // taken and must find the object there.
    QVERIFY(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportScriptableSlots));
    QVERIFY(bus.registerService("org.freedesktop.FileManager1"));
    RevealInFileManager(file, QDBusConnection::sessionBus(), [&](const QUrl& url) { opened.push_back(url); });
    QTRY_COMPARE_WITH_TIMEOUT(manager.shown.size(), 1, kWaitMs);
    QCOMPARE(manager.shown[0], QUrl::fromLocalFile(dir.path() + "/orvikd log.txt").toString(QUrl::FullyEncoded));
    // Still two: once ShowItems has been delivered, the folder is not opened as well.
    QCOMPARE(opened.size(), size_t(2));
    bus.unregisterService("org.freedesktop.FileManager1");
    QDBusConnection::disconnectFromBus("file-manager");
  }

  // On the settings window while it is in front, else on the main window,
  // application-modal without one; "Reveal Log" reveals the target, "OK"
  // nothing; the text is made visible.
  void FailureAlertHost() {
    // The escape character must come out as the visible symbol U+241B, while the line break is
    // kept as it is.
    RestartFailure failure{"orvikd did not restart", "bad\x1b[31m\nline", "/x/run"};
    std::vector<std::string> revealed;
    auto reveal = [&](const std::string& path) { revealed.push_back(path); };

    QMessageBox* alone = ShowRestartFailure(failure, nullptr, nullptr, reveal);
    QCOMPARE(alone->windowModality(), Qt::ApplicationModal);
    QCOMPARE(alone->text(), QString("orvikd did not restart"));
    QCOMPARE(alone->informativeText(), QString::fromUtf8("bad\u241b[31m\nline"));
    alone->button(QMessageBox::Ok)->click();
    QVERIFY(revealed.empty());

    QMainWindow main;
    QWidget settings;
    main.show();
    settings.show();
    // Both windows are on screen, but settings has not been made the active one, so the alert
    // belongs to main and blocks only that window.
    QMessageBox* on_main = ShowRestartFailure(failure, &main, &settings, reveal);
    QCOMPARE(on_main->parentWidget(), &main);
    QCOMPARE(on_main->windowModality(), Qt::WindowModal);
    QPushButton* reveal_button = nullptr;
    // Looked up by its text, since it is no standard button that could be asked for by its id.
    for (QAbstractButton* b : on_main->buttons()) {
      if (b->text() == kRevealLog) reveal_button = qobject_cast<QPushButton*>(b);
    }
    QVERIFY(reveal_button != nullptr);
    reveal_button->click();
    QCOMPARE(revealed, std::vector<std::string>{"/x/run"});

    settings.activateWindow();
    QApplication::setActiveWindow(&settings);
    // Activation goes through the window system and may take a moment; the alert made next picks
    // its host by which window is active.
    QTRY_VERIFY(settings.isActiveWindow());
    QMessageBox* on_settings = ShowRestartFailure(failure, &main, &settings, reveal);
    QCOMPARE(on_settings->parentWidget(), &settings);
    on_settings->button(QMessageBox::Ok)->click();
  }
};

// Supplies main with a QApplication, which the widgets need. The moc file is included below
// because classes with Q_OBJECT are declared in this source file and not in a header.
QTEST_MAIN(ConnectionTest)
#include "connection_test.moc"
