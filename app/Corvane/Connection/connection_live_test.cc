// The connection model and the capsule against the real orvikd in a home
// of its own, on a clock the test moves: the status fetched at each
// connection, the capsule's texts over an outage (the daemon stopped with
// SIGSTOP), a restart that cannot reach it guarded against a second press,
// and a kill guarded the same way, after which the stream starts a new
// daemon whose status replaces the old one.
#include <signal.h>

#include <QSignalSpy>
#include <QTest>
#include <optional>

#include "app/Corvane/Connection/connection_capsule.h"
#include "app/Corvane/Connection/connection_model.h"
#include "app/Corvane/Connection/fake_ticker.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "app/OrvikClient/Tests/test_home.h"

using namespace corvane::connection;
using corvane::orvikclient::DaemonConnection;
using corvane::state::DaemonError;
using orvikclient_test::TestHome;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace errs = corvane::errs;
namespace orvikclient = corvane::orvikclient;
namespace state = corvane::state;

namespace {

constexpr int kWaitMs = 120000;

struct Live {
  TestHome home;
  FakeTicker ticker{std::chrono::system_clock::time_point(seconds(1'700'000'000))};
  orvikclient::DaemonLauncher launcher{ORVIK_BIN, seconds(60), seconds(60), seconds(60)};
  orvikclient::EventStream stream{&launcher, orvikclient::AppVersion()};
  state::DaemonState state{ticker.Now(), [this] { return ticker.Now(); }};
  state::DaemonCommands commands{[this]() -> errs::Result<std::shared_ptr<DaemonConnection>> {
    if (auto conn = stream.LiveConnection()) return conn;
    return DaemonError{DaemonError::Kind::kNotConnected, {}}.ToError();
  }};
  ConnectionModel model{&state, &launcher, commands, orvikclient::CurrentChannel(), home.Path().toStdString()};

  Live() { QObject::connect(&stream, &orvikclient::EventStream::Updated, &state, &state::DaemonState::Apply); }
};

}  // namespace

class ConnectionLiveTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void CapsuleOverAnOutage() {
    Live live;
    std::vector<RestartFailure> failures;
    std::vector<bool> restarting_when_reported;
    live.model.SetOnFailure([&](const RestartFailure& f) {
      failures.push_back(f);
      restarting_when_reported.push_back(live.model.restarting());
    });
    live.model.Start();
    ConnectionCapsule capsule(&live.model, &live.ticker);
    capsule.show();

    // Never connected yet: reconnecting from the start, the tick running.
    QCOMPARE(capsule.phase(), ConnectionPhase::kReconnecting);
    QCOMPARE(capsule.text(), ConnectionCapsule::kReconnecting);
    QCOMPARE(live.ticker.running(), 1);

    live.stream.Start();
    QTRY_VERIFY_WITH_TIMEOUT(live.state.connected(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(live.model.status().has_value(), kWaitMs);
    const corvane::v1::StatusResponse first = *live.model.status();
    QVERIFY(first.pid() > 1);
    QCOMPARE(live.model.DaemonVersion(), std::optional<std::string>(first.daemon_version()));
    QVERIFY(!first.daemon_version().empty());
    QCOMPARE(QString::fromStdString(live.model.LogTarget()), live.home.Run() + "/orvikd.log");
    QCOMPARE(capsule.phase(), ConnectionPhase::kLive);
    QCOMPARE(capsule.text(), QString());
    QCOMPARE(capsule.sizeHint().width(), 0);
    QCOMPARE(live.ticker.running(), 0);

    // The daemon stops answering: the probe drops the link.
    const pid_t pid = static_cast<pid_t>(first.pid());
    QVERIFY(TestHome::Stop(pid));
    QTRY_VERIFY_WITH_TIMEOUT(!live.state.connected(), kWaitMs);
    QCOMPARE(capsule.text(), ConnectionCapsule::kReconnecting);
    QVERIFY(!capsule.restart_button()->isVisibleTo(&capsule));
    // The version needs the link; the paths stay.
    QVERIFY(!live.model.DaemonVersion());
    QCOMPARE(live.model.status()->pid(), first.pid());

    live.ticker.Advance(milliseconds(9900));
    QCOMPARE(capsule.text(), ConnectionCapsule::kReconnecting);
    live.ticker.Advance(milliseconds(100));
    QCOMPARE(capsule.phase(), ConnectionPhase::kNotResponding);
    QCOMPARE(capsule.text(), ConnectionCapsule::kNotResponding);
    QVERIFY(capsule.restart_button()->isVisibleTo(&capsule));
    QVERIFY(capsule.restart_button()->isEnabled());
    QVERIFY(capsule.sizeHint().width() > 0);

    // A restart cannot reach a stopped daemon: one run for two presses,
    // the button disabled meanwhile, the failure reported with the flag
    // still set.
    capsule.restart_button()->click();
    QVERIFY(live.model.restarting());
    QVERIFY(!capsule.restart_button()->isEnabled());
    QVERIFY(capsule.restart_busy());
    capsule.restart_button()->click();
    QVERIFY(live.model.Restart().isFinished());
    QTRY_VERIFY_WITH_TIMEOUT(!live.model.restarting(), kWaitMs);
    QCOMPARE(failures.size(), size_t(1));
    QCOMPARE(restarting_when_reported, std::vector<bool>{true});
    QCOMPARE(failures[0].title, std::string("orvikd did not restart"));
    QVERIFY(!failures[0].info.empty());
    QCOMPARE(QString::fromStdString(failures[0].log_target), live.home.Run() + "/orvikd.log");
    QVERIFY(capsule.restart_button()->isEnabled());
    QVERIFY(!capsule.restart_busy());

    // It answers again: the capsule empties and the tick stops.
    QVERIFY(::kill(pid, SIGCONT) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(live.state.connected(), kWaitMs);
    QCOMPARE(capsule.phase(), ConnectionPhase::kLive);
    QCOMPARE(live.ticker.running(), 0);

    // A kill, pressed twice: one kill; the stream then starts a new
    // daemon, whose status the model fetches.
    QFuture<void> kill = live.model.Kill();
    QVERIFY(live.model.killing());
    QVERIFY(live.model.Kill().isFinished());
    QTRY_VERIFY_WITH_TIMEOUT(kill.isFinished(), kWaitMs);
    QVERIFY(!live.model.killing());
    QCOMPARE(failures.size(), size_t(1));
    QTRY_VERIFY_WITH_TIMEOUT(live.state.connected() && live.model.status()->pid() != first.pid(), kWaitMs);
    QCOMPARE(capsule.phase(), ConnectionPhase::kLive);
  }
};

QTEST_MAIN(ConnectionLiveTest)
#include "connection_live_test.moc"
