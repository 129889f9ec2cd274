// Banners end to end: a real orvikd in a home of its own, the event stream
// into the mirror and the poster, the recording notification server on the
// test's session bus, and an agent script raising its notification through
// `orvik hook`.
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTest>
#include <chrono>

#include "app/Corvane/Notifications/hook_agent.h"
#include "app/Corvane/Notifications/notification_poster.h"
#include "app/Corvane/Notifications/recording_notification_server.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "app/OrvikClient/Tests/test_home.h"

using namespace corvane;
using notifications::HookAgent;
using notifications::NotificationPoster;
using notifications::RecordingNotificationServer;
using orvikclient_test::TestHome;
using std::chrono::seconds;

namespace {

// Upper limit in milliseconds for one wait; the QTRY macros go on as soon as their condition
// holds.
constexpr int kWaitMs = 60000;

}  // namespace

class NotificationPosterDaemonTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void HookNotificationToBannerAndBack() {
    TestHome home;
    // No user systemd here: the unit is simply not there.
    QDir(home.Path()).mkpath("bin");
    QFile systemctl(home.Path() + "/bin/systemctl");
    QVERIFY(systemctl.open(QIODevice::WriteOnly));
    systemctl.write("#!/bin/sh\necho not-found\n");
    systemctl.close();
    systemctl.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", (home.Path() + "/bin:").toUtf8() + qgetenv("PATH"));
    home.StartDaemon();
    QCOMPARE(home.Orvik({"project", "add", home.InitRepo("repo")}).code, 0);
    TestHome::Ran run = home.Orvik({"run", "-d", "--ws", "repo/checkout", "--role", "agent", "--", "sleep", "1000"});
    QVERIFY2(run.code == 0, run.err.constData());
    const QString session = QString::fromUtf8(run.out).section('\n', 0, 0);

    RecordingNotificationServer server;
    QVERIFY(server.registered());
    orvikclient::DaemonLauncher launcher(ORVIK_BIN, seconds(60), seconds(60), seconds(60));
    orvikclient::EventStream stream(&launcher, orvikclient::AppVersion());
    state::DaemonState state(std::chrono::system_clock::now());
    auto poster = NotificationPoster::Create(state, [] { return std::nullopt; });
    QVERIFY(poster);
    QObject::connect(&stream, &orvikclient::EventStream::Updated, &state,
                     [&](const orvikclient::StreamUpdate& u) {
                       state.Apply(u);
                       poster->Follow(u);
                     });
    stream.Start();
    QTRY_VERIFY_WITH_TIMEOUT(state.sessions().contains(session.toStdString()), kWaitMs);

    HookAgent agent(home.Path(), ORVIK_BIN, session);
    QVERIFY(agent.Says(state, {"Claude needs your permission to use Bash"}));
    QCOMPARE(state.notifications().size(), size_t(1));
    const std::string id = state.notifications().begin()->first;

    QTRY_COMPARE_WITH_TIMEOUT(server.Showing().size(), size_t(1), kWaitMs);
    QCOMPARE(server.notified().size(), size_t(1));
    QCOMPARE(server.notified()[0].summary, QString("Claude"));
    QCOMPARE(server.notified()[0].body, QString("main\nClaude needs your permission to use Bash"));
    QCOMPARE(poster->delivered(), (std::map<std::string, std::string>{{session.toStdString(), id}}));

    state::DaemonCommands commands([&]() -> errs::Result<std::shared_ptr<orvikclient::DaemonConnection>> {
      if (auto live = stream.LiveConnection()) return live;
      return state::DaemonError{state::DaemonError::Kind::kNotConnected, {}}.ToError();
    });
    QFuture<errs::Error> read = commands.MarkRead({id});
    QTRY_VERIFY_WITH_TIMEOUT(read.isFinished(), kWaitMs);
    QVERIFY2(read.result().ok(), read.result().message().c_str());
    QTRY_VERIFY_WITH_TIMEOUT(server.Showing().empty(), kWaitMs);
    QCOMPARE(server.closed(), std::vector<uint>{server.notified()[0].id});
    QVERIFY(poster->delivered().empty());

    // Two back to back: one banner, the later one's.
    QVERIFY(agent.Says(state, {"first question", "second question"}));
    auto bodies = [&] {
      QStringList out;
      for (const auto& n : server.Showing()) out << n.body;
      return out;
    };
    QTRY_COMPARE_WITH_TIMEOUT(bodies(), QStringList{"main\nsecond question"}, kWaitMs);
    QCOMPARE(poster->delivered().at(session.toStdString()), state.NewestUnread()->id());
    // The first question's own banner may have gone up and been replaced,
    // or the two may have come in one read: the last one posted is the later.
    QVERIFY(server.notified().size() >= 2);
    QCOMPARE(server.notified().back().body, QString("main\nsecond question"));
    stream.Stop();
  }
};

QTEST_GUILESS_MAIN(NotificationPosterDaemonTest)
#include "notification_poster_daemon_test.moc"
