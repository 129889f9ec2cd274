// The launcher: orvik's output and errors read as the app needs them, the
// real orvik in a home folder of its own, and scripts standing in for orvik
// where it would have to hang or print nonsense.
#include "app/OrvikClient/Sources/daemon_launcher.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher_error.h"
#include "app/OrvikClient/Sources/orvik_message.h"
#include "app/OrvikClient/Sources/version_check.h"
#include "app/OrvikClient/Tests/log_capture.h"
#include "app/OrvikClient/Tests/test_home.h"

using namespace corvane::orvikclient;
using orvikclient_test::LogCapture;
using orvikclient_test::TestHome;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace errs = corvane::errs;

namespace {

// A shell script standing in for orvik.
class FakeOrvik {
 public:
  // Closing the file before the permissions are set flushes QFile's buffer, so the script is
  // complete on disk before a launcher can run it. The script lives in dir_, which is removed with
  // this object, so a FakeOrvik has to outlive the runs made with it.
  explicit FakeOrvik(const QByteArray& body) {
    path_ = dir_.path() + "/orvik";
    QFile f(path_);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\n" + body + "\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  std::string path() const { return path_.toStdString(); }
  QString Dir() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QString path_;
};

// Runs the event loop until a callback has filled the slot. The result of qWaitFor can be dropped
// because an empty slot already tells that the wait ran out. The default of two minutes is longer
// than the 60 s that launchers get here at most, so a hung run should end as the launcher's own
// time-out first.
template <typename T>
std::optional<T> WaitFor(std::optional<T>& slot, int ms = 120000) {
  (void)QTest::qWaitFor([&] { return slot.has_value(); }, ms);
  return slot;
}

// The answer has two layers: an empty optional means that the callback never came, while a filled
// one holds the launcher's success or error. Tests therefore check the optional before they look
// at ok().
std::optional<errs::Result<LaunchInfo>> Start(DaemonLauncher& launcher) {
  std::optional<errs::Result<LaunchInfo>> out;
  launcher.EnsureRunning([&](errs::Result<LaunchInfo> r) { out = std::move(r); });
  return WaitFor(out);
}

std::optional<errs::Error> Kill(DaemonLauncher& launcher) {
  std::optional<errs::Error> out;
  launcher.Kill([&](errs::Error e) { out = e; });
  return WaitFor(out);
}

// A launcher whose restarts the test answers by hand.
class RecordingLauncher : public DaemonLaunching {
 public:
  void EnsureRunning(std::function<void(errs::Result<LaunchInfo>)> done) override {
    done(errs::New("not used"));
  }
  // The reason is stored and done is called before Restart returns, so a VersionCheck on this
  // launcher has its answer by the time RestartIfSkewed returns. The ask helper below depends on
  // that, as it never runs the event loop.
  void Restart(const std::string& reason, std::function<void(errs::Error)> done) override {
    reasons.push_back(reason);
    // A default-constructed Error is the success value.
    done(fail_restart ? errs::New("no orvik") : errs::Error());
  }
  void Kill(std::function<void(errs::Error)> done) override { done(errs::Error()); }

  std::vector<std::string> reasons;
  bool fail_restart = false;
};

}  // namespace

class DaemonLauncherTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test calls this first and then runs DecodesLaunchInfo once per row. An empty error column
  // means that the output must decode, and to the same four values in each such row; other rows
  // name the exact message.
  void DecodesLaunchInfo_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("error");
    QTest::newRow("indented, line feed") << QByteArray(
        "{\n  \"mode\": \"detached\",\n  \"channel\": \"stable\",\n  \"daemon_version\": \"v1\",\n  \"socket\": \"/s\"\n}\n")
                                        << "";
    // Unknown keys are ignored, so orvik may print more than the app reads.
    QTest::newRow("one more key") << QByteArray(
        R"({"mode":"detached","channel":"stable","daemon_version":"v1","socket":"/s","pid":7})") << "";
    QTest::newRow("daemon_version missing") << QByteArray(R"({"mode":"detached","channel":"stable","socket":"/s"})")
                                            << "key \"daemon_version\" missing";
    QTest::newRow("not a text") << QByteArray(R"({"mode":1,"channel":"stable","daemon_version":"v1","socket":"/s"})")
                                << "key \"mode\" is not a text";
    QTest::newRow("array") << QByteArray("[1]") << "not a JSON object";
    // Empty output has a message of its own, apart from the "invalid JSON" of malformed text.
    QTest::newRow("empty") << QByteArray("") << "unexpected end of JSON input";
    // Both objects are valid alone; it is the text after the first one that makes the output
    // invalid.
    QTest::newRow("two objects") << QByteArray(R"({"a":"b"} {"a":"b"})") << "invalid JSON";
    // Not JSON: a socket read past a raw NUL would name another path.
    QTest::newRow("raw NUL in a text")
        << QByteArray(R"({"mode":"detached","channel":"stable","daemon_version":"v1","socket":"/s)") + '\0' +
               QByteArray(R"(/x"})")
        << "invalid JSON";
    // This is an ordinary literal, not a raw one, so \n puts a real line feed inside the value.
    // JSON allows that byte between tokens, as in the first row, but not unescaped within a
    // string.
    QTest::newRow("raw line feed in a text")
        << QByteArray("{\"mode\":\"de\ntached\",\"channel\":\"stable\",\"daemon_version\":\"v1\",\"socket\":\"/s\"}")
        << "invalid JSON";
    QTest::newRow("escaped texts, the last of a repeated key")
        << QByteArray(R"({"mode":1,"mode":"det\u0061ched","channel":"stable","daemon_version":"v1","socket":"\/s"})")
        << "";
    // The reverse case: the type check looks at the last value, so an earlier good text does not
    // rescue a final null.
    QTest::newRow("repeated key, the last not a text")
        << QByteArray(R"({"mode":"detached","mode":null,"channel":"stable","daemon_version":"v1","socket":"/s"})")
        << "key \"mode\" is not a text";
  }
  void DecodesLaunchInfo() {
    QFETCH(QByteArray, output);
    QFETCH(QString, error);
    errs::Result<LaunchInfo> info = DecodeLaunchInfo(output);
    if (error.isEmpty()) {
      QVERIFY2(info.ok(), info.error().message().c_str());
      // The fields are in the struct's order, mode, daemon_version, socket, channel, not in that
      // of the JSON. The outer parentheses keep the commas in the braces from splitting the
      // macro's arguments.
      QCOMPARE(*info, (LaunchInfo{"detached", "v1", "/s", "stable"}));
    } else {
      QVERIFY(!info.ok());
      if (error != "*") QCOMPARE(QString::fromStdString(info.error().message()), error);
    }
  }

  void ReadsOrvikMessage_data() {
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QString>("message");
    QTest::newRow("one line") << QByteArray("orvik: orvikd is not running\n") << "orvikd is not running";
    QTest::newRow("empty") << QByteArray("") << "";
    QTest::newRow("blanks") << QByteArray(" \n\t\n") << "";
    // The empty lines at the end are skipped, the last line with text is "orvik: it broke", and
    // the prefix is cut from it; the warning above is dropped.
    QTest::newRow("last of several") << QByteArray("warning: x\norvik: it broke\n\n\n") << "it broke";
    // The last line wins even without the prefix; an earlier line that has it is not preferred.
    QTest::newRow("no prefix") << QByteArray("orvik: first\nsomething else\n") << "something else";
    // The byte ff never occurs in UTF-8, so it is replaced by U+FFFD, whose encoding is ef bf bd,
    // and the text around it is kept.
    QTest::newRow("invalid UTF-8") << QByteArray("orvik: bad \xff byte\n") << QString::fromUtf8("bad \xef\xbf\xbd byte");
  }
  void ReadsOrvikMessage() {
    QFETCH(QByteArray, err);
    QFETCH(QString, message);
    QCOMPARE(QString::fromStdString(OrvikMessage(err)), message);
  }

  void DescribesErrors() {
    QCOMPARE(DaemonLauncherError::WrongChannel("dev", "stable").Description(),
             "orvik reached the stable daemon, but this app is dev");
    QCOMPARE(DaemonLauncherError::Failed("orvik daemon kill", 1, "orvikd is not running").Description(),
             "orvik daemon kill failed (exit 1): orvikd is not running");
    // With no message from orvik the colon and the blank after it stay.
    QCOMPARE(DaemonLauncherError::Failed("orvik daemon kill", 1, "").Description(),
             "orvik daemon kill failed (exit 1): ");
    QCOMPARE(DaemonLauncherError::TimedOut("orvik daemon start").Description(),
             "orvik daemon start did not finish in time");
  }

  // The real orvik: start describes the daemon it started; kill stops it,
  // and a second kill fails with orvik's own message.
  void StartsAndKillsTheRealDaemon() {
    TestHome home;
    DaemonLauncher launcher(ORVIK_BIN, seconds(60), seconds(60), seconds(60));
    auto info = Start(launcher);
    QVERIFY(info);
    QVERIFY2(info->ok(), info->error().message().c_str());
    // The launcher was given only a program and time-outs, so this comparison is what ties the
    // started daemon to the test's own home.
    QCOMPARE((*info)->socket, home.Socket());
    QCOMPARE((*info)->channel, CurrentChannel());
    QCOMPARE((*info)->daemon_version, AppVersion());
    QCOMPARE((*info)->mode, std::string("detached"));

    auto killed = Kill(launcher);
    QVERIFY(killed);
    QVERIFY2(killed->ok(), killed->message().c_str());
    killed = Kill(launcher);
    QVERIFY(killed);
    // Detail gives a null pointer when the error is of another type, so it is checked before kind
    // is read.
    const DaemonLauncherError* e = errs::Detail<DaemonLauncherError>(*killed);
    QVERIFY(e != nullptr);
    QCOMPARE(e->kind, DaemonLauncherError::Kind::kFailed);
    QCOMPARE(killed->message(), std::string("orvik daemon kill failed (exit 1): orvikd is not running"));
  }

  // The channel is laid over the environment; the reason is one argument.
  void PassesChannelAndReason() {
    // The script writes its arguments one per line into a file beside itself, then answers with
    // the channel taken from ORVIK_CHANNEL. The raw literal leaves \n for the shell's printf to
    // interpret.
    FakeOrvik orvik(R"(printf '%s\n' "$@" > "$(dirname "$0")/args"
printf '{"mode":"detached","channel":"%s","daemon_version":"v9","socket":"/s"}\n' "$ORVIK_CHANNEL")");
    DaemonLauncher launcher(orvik.path(), seconds(30), seconds(30), seconds(30));
    std::optional<errs::Error> restarted;
    launcher.Restart("app v1 found daemon v0 with spaces", [&](errs::Error e) { restarted = e; });
    QVERIFY(WaitFor(restarted));
    QVERIFY2(restarted->ok(), restarted->message().c_str());
    QFile args(orvik.Dir() + "/args");
    QVERIFY(args.open(QIODevice::ReadOnly));
    // The reason fills a single line here; had it been split at its blanks, each word would stand
    // on its own line.
    QCOMPARE(args.readAll(), QByteArray("daemon\nrestart\n--reason\napp v1 found daemon v0 with spaces\n--json\n"));
  }

  // The error column is compared in full unless it ends in a star, which asks only for the text
  // before it. The kind travels as an int, a type that Qt's test data handles without
  // registration.
  void ReportsBadRuns_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("kind");
    // With exec the sleep takes the place of the shell, so ending the launched process ends the
    // sleep too and no child is left behind.
    QTest::newRow("hangs") << QByteArray("exec sleep 60") << "orvik daemon start did not finish in time"
                           << int(DaemonLauncherError::Kind::kTimedOut);
    QTest::newRow("prints nonsense") << QByteArray("echo hello")
                                     << "orvik daemon start printed unexpected output: *"
                                     << int(DaemonLauncherError::Kind::kBadOutput);
    QTest::newRow("key missing")
        << QByteArray(R"(echo '{"mode":"detached","channel":"stable","socket":"/s"}')")
        << "orvik daemon start printed unexpected output: key \"daemon_version\" missing"
        << int(DaemonLauncherError::Kind::kBadOutput);
    // The output is well formed, so decoding passes and only the channel is wrong. The expected
    // text is built at run time because the app's channel depends on the build.
    QTest::newRow("another channel")
        << QByteArray(R"(echo '{"mode":"detached","channel":"other","daemon_version":"v1","socket":"/s"}')")
        << QString::fromStdString("orvik reached the other daemon, but this app is " + CurrentChannel())
        << int(DaemonLauncherError::Kind::kWrongChannel);
    // Only the leading "orvik: " is cut from the error output; the later colon in "dial /s:
    // refused" stays, and the exit code 3 shows up in the message.
    QTest::newRow("fails") << QByteArray("echo 'orvik: dial /s: refused' >&2; exit 3")
                           << "orvik daemon start failed (exit 3): dial /s: refused"
                           << int(DaemonLauncherError::Kind::kFailed);
  }
  void ReportsBadRuns() {
    QFETCH(QByteArray, script);
    QFETCH(QString, error);
    QFETCH(int, kind);
    FakeOrvik orvik(script);
    // The short first time-out is the one for start, the only command run here. It holds for every
    // row, so scripts that are meant to answer must do so within 300 ms.
    DaemonLauncher launcher(orvik.path(), milliseconds(300), seconds(30), seconds(30));
    auto info = Start(launcher);
    QVERIFY(info);
    QVERIFY(!info->ok());
    const DaemonLauncherError* e = errs::Detail<DaemonLauncherError>(info->error());
    QVERIFY(e != nullptr);
    QCOMPARE(int(e->kind), kind);
    QString message = QString::fromStdString(info->error().message());
    if (error.endsWith('*')) {
      QVERIFY2(message.startsWith(error.chopped(1)), qPrintable(message));
    } else {
      QCOMPARE(message, error);
    }
  }

  // A program that is not there is the platform's error, not orvik's.
  void MissingProgram() {
    // The folder exists but holds no orvik, so the run fails before any program starts.
    QTemporaryDir dir;
    DaemonLauncher launcher((dir.path() + "/orvik").toStdString(), seconds(5), seconds(5), seconds(5));
    auto info = Start(launcher);
    QVERIFY(info);
    QVERIFY(!info->ok());
    QVERIFY(errs::Detail<DaemonLauncherError>(info->error()) == nullptr);
    // Only the beginning is compared, since the rest of the text comes from the platform.
    QVERIFY2(info->error().message().starts_with("run " + dir.path().toStdString() + "/orvik: "),
             info->error().message().c_str());
  }

  // One restart per daemon version, one "still differs" line per version.
  void RestartsOncePerVersion() {
    LogCapture log;
    RecordingLauncher launcher;
    VersionCheck check("1.3.0", &launcher);
    // Returns an optional so that a missing answer differs from false: the comparisons below fail
    // if done was never called.
    auto ask = [&](const std::string& version) {
      std::optional<bool> restarted;
      check.RestartIfSkewed(version, [&](bool r) { restarted = r; });
      return restarted;
    };
    QCOMPARE(ask("1.3.0"), std::optional<bool>(false));
    QVERIFY(launcher.reasons.empty());
    QVERIFY(log.lines().isEmpty());

    QCOMPARE(ask("1.2.0"), std::optional<bool>(true));
    QCOMPARE(launcher.reasons, std::vector<std::string>{"app 1.3.0 found daemon 1.2.0"});
    QCOMPARE(log.Count("orvikd 1.2.0 differs from app 1.3.0, restarting it"), 1);
    // The first pass finds 1.2.0 already restarted and logs the "still differs" line; the second
    // finds it already reported and logs nothing, so the count below stays at 1.
    for (int i = 0; i < 2; ++i) QCOMPARE(ask("1.2.0"), std::optional<bool>(false));
    QCOMPARE(launcher.reasons.size(), size_t(1));
    QCOMPARE(log.Count("orvikd 1.2.0 still differs from app 1.3.0 after a restart, keeping it"), 1);

    // A failed restart answers false, is logged, and is not tried again.
    launcher.fail_restart = true;
    // A new version is needed here, because 1.2.0 has used its restart and would never reach the
    // failing launcher.
    QCOMPARE(ask("1.1.0"), std::optional<bool>(false));
    QCOMPARE(log.Count("restart orvikd: no orvik"), 1);
    QCOMPARE(ask("1.1.0"), std::optional<bool>(false));
    // One reason is from 1.2.0 and one from the first ask for 1.1.0; a retry after the failure
    // would make it three.
    QCOMPARE(launcher.reasons.size(), size_t(2));
  }
};

// Runs the tests on a QCoreApplication, which gives qWaitFor an event loop without needing a
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(DaemonLauncherTest)
#include "daemon_launcher_test.moc"
