// The event stream against the real orvik and orvikd in a home folder of
// their own; its pauses and probe intervals on a clock the test drives.
#include "app/OrvikClient/Sources/event_stream.h"

#include <signal.h>

#include <QTest>
#include <optional>
#include <vector>

#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/daemon_launcher_error.h"
#include "app/OrvikClient/Sources/fake_pause_clock.h"
#include "app/OrvikClient/Sources/scripted_daemon.h"
#include "app/OrvikClient/Tests/log_capture.h"
#include "app/OrvikClient/Tests/test_home.h"

using namespace corvane::orvikclient;
using orvikclient_test::LogCapture;
using orvikclient_test::TestHome;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Kind = StreamUpdate::Kind;
namespace errs = corvane::errs;
namespace v1 = corvane::v1;

namespace {

constexpr int kWaitMs = 120000;

// The real launcher, counting what it is asked.
class CountingLauncher : public DaemonLaunching {
 public:
  void EnsureRunning(std::function<void(errs::Result<LaunchInfo>)> done) override {
    ++starts;
    real.EnsureRunning(std::move(done));
  }
  void Restart(const std::string& reason, std::function<void(errs::Error)> done) override {
    reasons.push_back(reason);
    real.Restart(reason, std::move(done));
  }
  void Kill(std::function<void(errs::Error)> done) override { real.Kill(std::move(done)); }

  DaemonLauncher real{ORVIK_BIN, seconds(60), seconds(60), seconds(60)};
  int starts = 0;
  std::vector<std::string> reasons;
};

// The real launcher, once it has failed a given number of times.
class FlakyLauncher : public DaemonLaunching {
 public:
  explicit FlakyLauncher(int failures) : failures_(failures) {}
  void EnsureRunning(std::function<void(errs::Result<LaunchInfo>)> done) override {
    if (++starts <= failures_) return done(DaemonLauncherError::TimedOut("orvik daemon start").ToError());
    real_.EnsureRunning(std::move(done));
  }
  void Restart(const std::string& reason, std::function<void(errs::Error)> done) override {
    real_.Restart(reason, std::move(done));
  }
  void Kill(std::function<void(errs::Error)> done) override { real_.Kill(std::move(done)); }

  int starts = 0;

 private:
  int failures_;
  DaemonLauncher real_{ORVIK_BIN, seconds(60), seconds(60), seconds(60)};
};

// A launcher that only names a socket, counting what it is asked.
class SocketLauncher : public DaemonLaunching {
 public:
  explicit SocketLauncher(std::string socket) : socket_(std::move(socket)) {}
  void EnsureRunning(std::function<void(errs::Result<LaunchInfo>)> done) override {
    ++starts;
    done(LaunchInfo{"detached", "v9", socket_, CurrentChannel()});
  }
  void Restart(const std::string& reason, std::function<void(errs::Error)> done) override {
    reasons.push_back(reason);
    done(errs::Error());
  }
  void Kill(std::function<void(errs::Error)> done) override { done(errs::Error()); }

  int starts = 0;
  std::vector<std::string> reasons;

 private:
  std::string socket_;
};

// Every update the stream sends, in order.
class Updates : public QObject {
 public:
  explicit Updates(EventStream& stream) {
    connect(&stream, &EventStream::Updated, this, [this](const StreamUpdate& u) { all.push_back(u); });
  }
  std::vector<Kind> Kinds(size_t from = 0) const {
    std::vector<Kind> kinds;
    for (size_t i = from; i < all.size(); ++i) kinds.push_back(all[i].kind);
    return kinds;
  }
  bool WaitCount(size_t n) const {
    return QTest::qWaitFor([&] { return all.size() >= n; }, kWaitMs);
  }
  std::vector<StreamUpdate> all;
};

// A stream on a clock the test drives, for the real daemon of a home of
// its own, which the stream's launcher starts; not started yet.
struct RealStream {
  explicit RealStream(const std::string& version = AppVersion()) : stream(&launcher, version, &clock) {}
  TestHome home;
  CountingLauncher launcher;
  FakePauseClock clock;
  EventStream stream;
  Updates updates{stream};
};

// An update that a daemon call makes: a setting changed.
void ChangeSetting(const TestHome& home, const char* value) {
  TestHome::Ran r = home.Orvik({"config", "set", "notifications", value});
  QVERIFY2(r.code == 0, r.err.constData());
}

// After a snapshot and a disconnected: the first pause, then the same
// daemon resumes with reconnected and the next change as an event, with no
// snapshot and no second start command.
void ResumesWithoutSnapshot(RealStream& r) {
  QVERIFY(QTest::qWaitFor([&] { return r.clock.Fire(EventStream::kFirstPause); }, kWaitMs));
  QVERIFY(r.updates.WaitCount(3));
  QCOMPARE(r.updates.all[2].kind, Kind::kReconnected);
  ChangeSetting(r.home, "false");
  QVERIFY(r.updates.WaitCount(4));
  QCOMPARE(r.updates.Kinds(),
           (std::vector<Kind>{Kind::kSnapshot, Kind::kDisconnected, Kind::kReconnected, Kind::kEvent}));
  QCOMPARE(r.launcher.starts, 1);
}

}  // namespace

class EventStreamTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { qRegisterMetaType<StreamUpdate>(); }

  // First a snapshot, after one start command; then events in order; Stop
  // sends no disconnected, and LiveConnection is gone with it.
  void SnapshotThenEvents() {
    RealStream r;
    QVERIFY(r.stream.LiveConnection() == nullptr);
    r.stream.Start();
    QVERIFY(r.updates.WaitCount(1));
    QCOMPARE(r.updates.Kinds(), std::vector<Kind>{Kind::kSnapshot});
    QCOMPARE(r.launcher.starts, 1);
    QVERIFY(r.stream.LiveConnection() != nullptr);

    ChangeSetting(r.home, "false");
    QVERIFY(r.updates.WaitCount(2));
    QCOMPARE(r.updates.all[1].kind, Kind::kEvent);
    QCOMPARE(r.updates.all[1].event.payload_case(), v1::Event::kSettingsChanged);

    r.stream.Stop();
    QVERIFY(r.stream.LiveConnection() == nullptr);
    ChangeSetting(r.home, "true");
    // No disconnected; a later start resumes from the stored sequence
    // number with a replay.
    r.stream.Start();
    QVERIFY(r.updates.WaitCount(4));
    QCOMPARE(r.updates.Kinds(2), (std::vector<Kind>{Kind::kReconnected, Kind::kEvent}));
    QCOMPARE(r.updates.all[3].event.payload_case(), v1::Event::kSettingsChanged);
    // The socket is known by now.
    QCOMPARE(r.launcher.starts, 1);
  }

  // A daemon killed under a live stream: disconnected, then connects that
  // fail with pauses of 0.1 s and 0.2 s, the start command before the third
  // attempt, reconnected and the new daemon's snapshot.
  void DaemonKilledAndStartedAgain() {
    RealStream r;
    r.stream.Start();
    QVERIFY(r.updates.WaitCount(1));

    TestHome::Ran killed = r.home.Orvik({"daemon", "kill", "--json"});
    QCOMPARE(killed.code, 0);
    QVERIFY(r.updates.WaitCount(2));
    QCOMPARE(r.updates.all[1].kind, Kind::kDisconnected);
    QVERIFY(r.stream.LiveConnection() == nullptr);

    for (milliseconds pause : {milliseconds(100), milliseconds(200), milliseconds(400)}) {
      QVERIFY(QTest::qWaitFor(
          [&] { return !r.clock.PendingLengths().empty() && r.clock.PendingLengths().back() == pause; }, kWaitMs));
      QCOMPARE(r.launcher.starts, 1);
      QVERIFY(r.clock.Fire(pause));
    }
    QVERIFY(r.updates.WaitCount(4));
    QCOMPARE(r.launcher.starts, 2);
    QCOMPARE(r.updates.Kinds(), (std::vector<Kind>{Kind::kSnapshot, Kind::kDisconnected, Kind::kReconnected,
                                                 Kind::kSnapshot}));
  }

  // A daemon that stops answering: the probe's Hello times out, the stream
  // gives disconnected; continued, the same daemon resumes with reconnected
  // and no snapshot (same epoch, nothing missed).
  void StoppedDaemonIsProbed() {
    RealStream r;
    r.stream.Start();
    QVERIFY(r.updates.WaitCount(1));
    pid_t pid = static_cast<pid_t>(r.home.DaemonPid());
    QVERIFY(pid > 1);

    QVERIFY(TestHome::Stop(pid));
    QVERIFY(QTest::qWaitFor([&] { return r.clock.Fire(LivenessProbe::kInterval); }, kWaitMs));
    QVERIFY(r.updates.WaitCount(2));
    QCOMPARE(r.updates.all[1].kind, Kind::kDisconnected);
    QVERIFY(kill(pid, SIGCONT) == 0);
    ResumesWithoutSnapshot(r);
  }

  // A dropped connection is closed for good: its calls fail, the stream
  // gives disconnected, and after the first pause a new channel to the same
  // daemon resumes with reconnected and the next event, no snapshot.
  void DroppedConnectionIsReplaced() {
    RealStream r;
    r.stream.DropConnection();  // nothing to drop yet
    r.stream.Start();
    QVERIFY(r.updates.WaitCount(1));
    std::shared_ptr<DaemonConnection> old = r.stream.LiveConnection();
    QVERIFY(old != nullptr);

    r.stream.DropConnection();
    QVERIFY(old->closed());
    QVERIFY(r.stream.LiveConnection() == nullptr);
    std::optional<grpc::Status> hello;
    old->Hello(seconds(5), this, [&](const grpc::Status& s, v1::HelloResponse) { hello = s; });
    QVERIFY(QTest::qWaitFor([&] { return hello.has_value(); }, kWaitMs));
    QCOMPARE(hello->error_code(), grpc::StatusCode::CANCELLED);
    QVERIFY(r.updates.WaitCount(2));
    QCOMPARE(r.updates.all[1].kind, Kind::kDisconnected);

    ResumesWithoutSnapshot(r);
    QVERIFY(r.stream.LiveConnection() != nullptr);
    QVERIFY(r.stream.LiveConnection() != old);
  }

  // A daemon that cannot be started: each failure is logged, the pauses
  // grow, the start command runs before every attempt (no socket is known),
  // and the consumer sees nothing until a start succeeds: then the snapshot.
  void StartFailuresAreRetried() {
    TestHome home;
    LogCapture log;
    FlakyLauncher launcher(3);
    FakePauseClock clock;
    EventStream stream(&launcher, AppVersion(), &clock);
    Updates updates(stream);
    stream.Start();
    for (milliseconds pause : {milliseconds(100), milliseconds(200), milliseconds(400)}) {
      QVERIFY(QTest::qWaitFor([&] { return clock.PendingLengths() == std::vector<milliseconds>{pause}; }, kWaitMs));
      QVERIFY(updates.all.empty());
      QVERIFY(clock.Fire(pause));
    }
    QVERIFY(updates.WaitCount(1));
    QCOMPARE(updates.Kinds(), std::vector<Kind>{Kind::kSnapshot});
    QCOMPARE(launcher.starts, 4);
    QCOMPARE(log.Count("start orvikd: orvik daemon start did not finish in time"), 3);
  }

  // A daemon that refuses the protocol: failed connects with growing pauses,
  // the start command before every third attempt, never a restart, and
  // nothing for the consumer.
  void RefusedProtocolIsRetried() {
    TestHome home;
    std::string socket = (home.Path() + "/scripted.sock").toStdString();
    ScriptedDaemon daemon(socket);
    daemon.AnswerStatus("/corvane.v1.SystemService/Hello",
                        grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                                     "client protocol 1 is older than daemon protocol 2; upgrade the client"));
    SocketLauncher launcher(socket);
    FakePauseClock clock;
    LogCapture log;
    EventStream stream(&launcher, AppVersion(), &clock);
    Updates updates(stream);
    stream.Start();
    std::vector<int> starts_before;
    for (milliseconds pause : {milliseconds(100), milliseconds(200), milliseconds(400), milliseconds(800),
                               milliseconds(1600), milliseconds(2000), milliseconds(2000)}) {
      QVERIFY(QTest::qWaitFor([&] { return clock.PendingLengths() == std::vector<milliseconds>{pause}; }, kWaitMs));
      starts_before.push_back(launcher.starts);
      QVERIFY(clock.Fire(pause));
    }
    QCOMPARE(starts_before, (std::vector<int>{1, 1, 2, 2, 3, 3, 4}));
    QVERIFY(log.Count("hello: client protocol 1 is older than daemon protocol 2; upgrade the client") >= 7);
    QVERIFY(launcher.reasons.empty());
    QVERIFY(updates.all.empty());
    QVERIFY(stream.LiveConnection() == nullptr);
  }

  // A daemon of another version is restarted once, then used as it is.
  void VersionSkewRestartsOnce() {
    RealStream r("v0.0.0-other");
    TestHome::Ran started = r.home.Orvik({"daemon", "start", "--json"});
    QCOMPARE(started.code, 0);
    qint64 first_pid = r.home.DaemonPid();
    r.stream.Start();
    QVERIFY(r.updates.WaitCount(1));
    QCOMPARE(r.updates.Kinds(), std::vector<Kind>{Kind::kSnapshot});
    QCOMPARE(r.launcher.reasons, std::vector<std::string>{"app v0.0.0-other found daemon " + AppVersion()});
    QVERIFY(r.home.DaemonPid() != first_pid);
    // Straight back to connecting, without a pause.
    for (milliseconds length : r.clock.started()) QCOMPARE(length, LivenessProbe::kInterval);
  }
};

QTEST_GUILESS_MAIN(EventStreamTest)
#include "event_stream_test.moc"
