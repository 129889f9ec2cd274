// Start-up and quit in this process against the real orvik and orvikd in a
// home folder of their own, on a private session bus, with a recording
// systemctl first on PATH. orvik is run through a script that logs each
// run.
#include "app/Corvane/app_delegate.h"

#include <signal.h>

#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "app/Corvane/Connection/connection_capsule.h"
#include "app/Corvane/Notifications/hook_agent.h"
#include "app/Corvane/Notifications/recording_notification_server.h"
#include "app/Corvane/Settings/open_in_section.h"
#include "app/Corvane/Settings/settings_window.h"
#include "app/Corvane/Settings/terminal_pane.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/recording_systemctl.h"
#include "app/OrvikClient/Tests/log_capture.h"
#include "app/OrvikClient/Tests/test_home.h"

using corvane::app::AppDelegate;
using corvane::app::DaemonUnit;
using corvane::app::LauncherBadge;
using corvane::app_test::RecordingSystemctl;
using orvikclient_test::LogCapture;
using orvikclient_test::TestHome;

namespace {

constexpr int kWaitMs = 60000;

// Hears the badge like a dock, on a connection of its own.
class Dock : public QObject {
  Q_OBJECT

 public:
  Dock() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "dock")) {
    bus_.connect({}, {}, LauncherBadge::kInterface, "Update", this, SLOT(Heard(QString, QVariantMap)));
  }
  ~Dock() override { QDBusConnection::disconnectFromBus("dock"); }
  QList<qint64> counts;

 public Q_SLOTS:
  void Heard(const QString&, const QVariantMap& properties) { counts << properties.value("count").toLongLong(); }

 private:
  QDBusConnection bus_;
};

// The home, systemctl, the logging orvik and the application, not yet
// started.
class Started {
 public:
  explicit Started(const QStringList& arguments = {}, QDBusConnection bus = QDBusConnection::sessionBus()) {
    QFile script(home.Path() + "/orvik");
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (home.Path() + "/orvik.log").toUtf8() + "'\nexec '" +
                 QByteArray(ORVIK_BIN) + "' \"$@\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    app = std::make_unique<AppDelegate>(
        AppDelegate::Options{.orvik_path = (home.Path() + "/orvik").toStdString(), .arguments = arguments, .bus = bus});
    terminated = std::make_unique<QSignalSpy>(app.get(), &AppDelegate::Terminate);
  }

  QStringList OrvikRuns() const {
    QFile log(home.Path() + "/orvik.log");
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  bool WaitConnected() const {
    return QTest::qWaitFor([&] { return app->state() != nullptr && app->state()->connected(); }, kWaitMs);
  }

  TestHome home;
  RecordingSystemctl systemctl;
  std::unique_ptr<AppDelegate> app;
  std::unique_ptr<QSignalSpy> terminated;
};

corvane::v1::Event NotificationEvent(const std::string& id) {
  corvane::v1::Event event;
  event.mutable_notification()->set_id(id);
  event.mutable_notification()->set_session_id("s-" + id);
  return event;
}

}  // namespace

class AppDelegateTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QVERIFY(QDBusConnection::sessionBus().isConnected()); }

  // One `orvik daemon start --json`, the unit written with one reload, the
  // mirror filled; the badge follows the held notifications, the terminal
  // object every change of the settings.
  void StartsAndFollows() {
    Dock dock;
    Started s;
    s.app->Start();
    QTRY_VERIFY(s.app->window() != nullptr && s.app->window()->isVisible());
    QVERIFY(s.WaitConnected());
    QCOMPARE(s.OrvikRuns(), QStringList{"daemon start --json"});
    QVERIFY(QFile::exists(DaemonUnit::Path()));
    QCOMPARE(s.systemctl.Count("daemon-reload"), 1);

    QString repo = s.home.InitRepo("repo");
    QCOMPARE(s.home.Orvik({"project", "add", repo}).code, 0);
    QTRY_COMPARE_WITH_TIMEOUT(s.app->state()->projects().size(), size_t{1}, kWaitMs);
    // The window's sidebar lists its checkout.
    QTRY_VERIFY_WITH_TIMEOUT(!s.app->window()->sidebar().Sections().empty(), kWaitMs);

    QTRY_COMPARE(dock.counts, QList<qint64>{0});
    s.app->state()->Apply(corvane::orvikclient::StreamUpdate::Event(NotificationEvent("a")));
    s.app->state()->Apply(corvane::orvikclient::StreamUpdate::Event(NotificationEvent("b")));
    corvane::v1::Event read_all;
    read_all.mutable_notifications_read();
    s.app->state()->Apply(corvane::orvikclient::StreamUpdate::Event(read_all));
    QTRY_COMPARE(dock.counts, (QList<qint64>{0, 1, 2, 0}));

    corvane::vitrel::TerminalApp* terminal = s.app->terminal_app();
    QVERIFY(terminal->themeEnabled() && !terminal->confirmClipboardWrite());
    QCOMPARE(s.home.Orvik({"config", "set", "terminal_theme", "false"}).code, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!terminal->themeEnabled(), kWaitMs);
    QCOMPARE(s.home.Orvik({"config", "set", "confirm_clipboard_write", "true"}).code, 0);
    QTRY_VERIFY_WITH_TIMEOUT(terminal->confirmClipboardWrite(), kWaitMs);
    QVERIFY(!terminal->themeEnabled());

    // The settings window, made on first use and opened on the section
    // asked for; its switch writes through the daemon. And the About
    // window.
    s.app->window()->ShowSettings("terminal");
    corvane::settings::SettingsWindow* settings = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* found = qobject_cast<corvane::settings::SettingsWindow*>(w)) settings = found;
    }
    QVERIFY(settings != nullptr && settings->isVisible());
    QCOMPARE(settings->SelectedTab(), QString("Terminal"));
    QVERIFY(settings->pane(corvane::settings::SettingsSection::kGeneral)->findChild<corvane::settings::OpenInSection*>());
    auto* pane = qobject_cast<corvane::settings::TerminalPane*>(settings->pane(corvane::settings::SettingsSection::kTerminal));
    QVERIFY(pane != nullptr && !pane->toggle("terminal_theme")->on());
    pane->toggle("terminal_theme")->Click();
    QTRY_VERIFY_WITH_TIMEOUT(terminal->themeEnabled(), kWaitMs);
    QCOMPARE(s.home.Orvik({"config", "get", "terminal_theme"}).out, QByteArray("true\n"));
    // The General pane holds the Open In rows, the toolbar the connection
    // capsule, empty while connected.
    QVERIFY(settings->pane(corvane::settings::SettingsSection::kGeneral)
                ->findChild<corvane::settings::OpenInSection*>() != nullptr);
    auto* capsule = s.app->window()->toolbar()->findChild<corvane::connection::ConnectionCapsule*>();
    QVERIFY(capsule != nullptr);
    QCOMPARE(capsule->phase(), corvane::connection::ConnectionPhase::kLive);
    QCOMPARE(capsule->text(), QString());
    s.app->window()->ShowAbout();
    bool about = false;
    for (QWidget* w : QApplication::topLevelWidgets()) about = about || (w->isVisible() && w->windowTitle() == "About Corvane");
    QVERIFY(about);
  }

  // An agent's hook notification through the whole program: one banner,
  // withdrawn when it is read, one banner for two quick ones of a session,
  // and the badge following the unread count.
  void HookNotificationBecomesABanner() {
    corvane::notifications::RecordingNotificationServer server;
    QVERIFY(server.registered());
    Dock dock;
    Started s;
    s.app->Start();
    QVERIFY(s.WaitConnected());
    QCOMPARE(s.home.Orvik({"project", "add", s.home.InitRepo("repo")}).code, 0);
    TestHome::Ran run = s.home.Orvik({"run", "-d", "--ws", "repo/checkout", "--role", "agent", "--", "sleep", "1000"});
    QVERIFY2(run.code == 0, run.err.constData());
    const QString session = QString::fromUtf8(run.out).section('\n', 0, 0);
    corvane::state::DaemonState* state = s.app->state();
    QTRY_VERIFY_WITH_TIMEOUT(state->sessions().contains(session.toStdString()), kWaitMs);

    corvane::notifications::HookAgent agent(s.home.Path(), ORVIK_BIN, session);
    auto bodies = [&] {
      QStringList out;
      for (const auto& n : server.Showing()) out << n.body;
      return out;
    };
    QVERIFY(agent.Says(*state, {"Claude needs your permission to use Bash"}));
    QTRY_COMPARE_WITH_TIMEOUT(bodies(), QStringList{"main\nClaude needs your permission to use Bash"}, kWaitMs);
    QCOMPARE(server.notified().size(), size_t(1));
    QTRY_COMPARE_WITH_TIMEOUT(dock.counts.isEmpty() ? -1 : dock.counts.last(), qint64(1), kWaitMs);

    const std::string id = state->notifications().begin()->first;
    QCOMPARE(s.home.Orvik({"notifications", "read", QString::fromStdString(id)}).code, 0);
    QTRY_VERIFY_WITH_TIMEOUT(server.Showing().empty(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(dock.counts.last(), qint64(0), kWaitMs);

    QVERIFY(agent.Says(*state, {"first question", "second question"}));
    QTRY_COMPARE_WITH_TIMEOUT(bodies(), QStringList{"main\nsecond question"}, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(dock.counts.last(), qint64(static_cast<qint64>(state->notifications().size())), kWaitMs);
  }

  // The viewed-session reset cannot reach a stopped daemon: the quit goes
  // ahead on the time limit, before the call has any answer.
  void QuitWhileTheDaemonIsStopped() {
    Started s;
    s.app->Start();
    QVERIFY(s.WaitConnected());
    pid_t pid = static_cast<pid_t>(s.home.DaemonPid());
    QVERIFY(pid > 1);
    QVERIFY(TestHome::Stop(pid));
    LogCapture log;
    s.app->RequestQuit();
    s.app->RequestQuit();
    QTRY_COMPARE_WITH_TIMEOUT(s.terminated->count(), 1, kWaitMs);
    QVERIFY2(!log.lines().join('\n').contains("viewed session reset"), qPrintable(log.lines().join('\n')));
    QVERIFY(::kill(pid, SIGCONT) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(log.lines().join('\n').contains("viewed session reset"), kWaitMs);
    QCOMPARE(s.terminated->count(), 1);
  }

  // A connected daemon answers the reset, and the quit follows it.
  void QuitAfterTheReset() {
    Started s;
    s.app->Start();
    QVERIFY(s.WaitConnected());
    LogCapture log;
    s.app->RequestQuit();
    QTRY_COMPARE_WITH_TIMEOUT(s.terminated->count(), 1, kWaitMs);
    QVERIFY2(log.lines().contains("viewed session reset: done"), qPrintable(log.lines().join('\n')));
  }

  // Closing the window leaves the program; a second start of the built
  // program on this bus shows the window again and ends at once, starting
  // nothing.
  void SecondStartShowsTheWindow() {
    Started s;
    s.app->Start();
    QVERIFY(s.WaitConnected());
    s.app->window()->close();
    QVERIFY(!s.app->window()->isVisible());
    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(CORVANE_BIN, QStringList{});
    QVERIFY(second.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, kWaitMs);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(s.app->window()->isVisible());
    QCOMPARE(s.systemctl.Count("daemon-reload"), 1);
    QCOMPARE(s.OrvikRuns().size(), 1);
    QCOMPARE(s.terminated->count(), 0);
  }

  // Without a session bus there is no single-instance check and no badge;
  // the program runs all the same.
  void NoSessionBus() {
    Started s({}, QDBusConnection("no-bus"));
    s.app->Start();
    QVERIFY(s.WaitConnected());
    QVERIFY(s.app->window()->isVisible());
    QCOMPARE(s.OrvikRuns(), QStringList{"daemon start --json"});
  }

  // "--unregister", alone or among others: the unit goes, one reload, and
  // nothing else starts.
  void UnregisterStartsNothing() {
    for (const QStringList& arguments : {QStringList{"--unregister"}, QStringList{"-x", "--unregister", "y"}}) {
      Started s(arguments);
      QDir().mkpath(QFileInfo(DaemonUnit::Path()).path());
      QFile unit(DaemonUnit::Path());
      QVERIFY(unit.open(QIODevice::WriteOnly));
      unit.close();
      s.app->Start();
      QTRY_COMPARE_WITH_TIMEOUT(s.terminated->count(), 1, kWaitMs);
      QVERIFY(!QFile::exists(DaemonUnit::Path()));
      QCOMPARE(s.systemctl.Runs(), QStringList{"--user daemon-reload"});
      QCOMPARE(s.OrvikRuns(), QStringList{});
      QVERIFY(s.app->window() == nullptr && s.app->state() == nullptr);
      QCOMPARE(s.home.DaemonPid(), 0);
      // Quitting now ends at once.
      s.app->RequestQuit();
      QCOMPARE(s.terminated->count(), 2);
    }
  }
};

QTEST_MAIN(AppDelegateTest)
#include "app_delegate_test.moc"
