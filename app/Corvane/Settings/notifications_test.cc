// The notification permission over the test's own session bus, where a
// stand-in owns the notification server's name or nobody does; the model
// over it; the Notifications pane offscreen, with the settings model over
// the recording commands.
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/Corvane/Settings/notifications_model.h"
#include "app/Corvane/Settings/notifications_pane.h"
#include "app/Corvane/Settings/setting_note.h"
#include "app/Corvane/Settings/settings_model.h"
#include "app/Corvane/Settings/system_notification_authorizer.h"
#include "app/Corvane/State/recording_commands.h"

using namespace corvane::settings;
using corvane::orvikclient::StreamUpdate;
using corvane::state::DaemonError;
using corvane::state::DaemonState;
using corvane::state::RecordingCommands;
using Permission = NotificationsModel::Permission;
namespace v1 = corvane::v1;

namespace {

constexpr int kWaitMs = 60000;
const QString kServer = QStringLiteral("org.freedesktop.Notifications");
const QString kAllows = QStringLiteral("The desktop allows notifications from Corvane");
const QString kBlocks = QStringLiteral("The desktop blocks notifications from Corvane");

template <typename T>
T Await(QFuture<T> future) {
  if (!QTest::qWaitFor([&] { return future.isFinished(); }, kWaitMs)) qFatal("a future never finished");
  if constexpr (!std::is_void_v<T>) return future.result();
}

// Runs every continuation in reach: with the fake authoriser each is a
// posted event, a few deep at most, and each round runs at least the ones
// posted before it.
void Drain() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// Owns the notification server's name on a connection of its own, as a
// running server does; nothing more.
class NameOwner {
 public:
  NameOwner() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("name-owner"))) {
    owned_ = bus_.registerService(kServer);
  }
  ~NameOwner() {
    bus_.unregisterService(kServer);
    QDBusConnection::disconnectFromBus(QStringLiteral("name-owner"));
  }
  NameOwner(const NameOwner&) = delete;
  NameOwner& operator=(const NameOwner&) = delete;

  bool owned() const { return owned_; }

 private:
  QDBusConnection bus_;
  bool owned_ = false;
};

// A bus of its own that could start a notification server on the first
// call to the name (no call ever comes).
class ActivatingBus {
 public:
  ActivatingBus() {
    QDir(dir_.path()).mkpath("services");
    Write("services/notifications.service",
          "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n");
    Write("bus.conf",
          "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
          "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
          "<busconfig><type>session</type><listen>unix:dir=" + dir_.path().toUtf8() +
              "</listen><auth>EXTERNAL</auth><servicedir>" + dir_.path().toUtf8() +
              "/services</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
              "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    daemon_.start("dbus-daemon", {"--config-file=" + dir_.path() + "/bus.conf", "--nofork", "--print-address=1"});
    if (daemon_.waitForReadyRead(kWaitMs)) address_ = QString::fromUtf8(daemon_.readLine().trimmed());
  }
  ~ActivatingBus() {
    QDBusConnection::disconnectFromBus(QStringLiteral("activating"));
    daemon_.kill();
    daemon_.waitForFinished();
  }
  ActivatingBus(const ActivatingBus&) = delete;
  ActivatingBus& operator=(const ActivatingBus&) = delete;

  QDBusConnection Connect() const { return QDBusConnection::connectToBus(address_, QStringLiteral("activating")); }

 private:
  void Write(const QString& name, const QByteArray& text) {
    QFile f(dir_.path() + "/" + name);
    if (f.open(QIODevice::WriteOnly)) f.write(text);
  }

  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
};

// Answers at once with a status the test sets; a request grants.
class FakeAuthorizer : public NotificationAuthorizing {
 public:
  QFuture<NotificationStatus> AuthorizationStatus() override {
    ++status_calls;
    return QtFuture::makeReadyFuture(status);
  }
  QFuture<bool> RequestAuthorization() override {
    ++request_calls;
    status = NotificationStatus::kAuthorized;
    return QtFuture::makeReadyFuture(true);
  }

  NotificationStatus status = NotificationStatus::kNotDetermined;
  int status_calls = 0;
  int request_calls = 0;
};

v1::Setting Record(const std::string& value, v1::SettingSource source = v1::SETTING_SOURCE_STORED) {
  v1::Setting s;
  s.set_key("notifications");
  s.set_value(value);
  s.set_source(source);
  return s;
}

// A pane over a hand-fed mirror, the recording commands and an authoriser.
struct PaneRig {
  PaneRig(NotificationAuthorizing* authorizer, std::optional<v1::Setting> setting) : model(authorizer) {
    v1::Snapshot snapshot;
    if (setting) *snapshot.add_settings() = *setting;
    state.Apply(StreamUpdate::Snapshot(snapshot));
  }
  SettingsSwitch* Toggle() { return pane.findChild<SettingsSwitch*>(); }
  QString Line() { return pane.findChild<QLabel*>(QStringLiteral("permission"))->text(); }
  SettingNote* Note() { return pane.findChild<SettingNote*>(); }
  // Whether write n has been sent with value.
  bool Sent(size_t n, const std::string& value) {
    return commands.calls().size() == n + 1 && commands.calls()[n].args == std::vector<std::string>{"notifications", value};
  }

  DaemonState state{std::chrono::system_clock::now()};
  RecordingCommands commands;
  SettingsModel settings{&state, [this](const std::string& key, const std::string& value) {
                           return commands.UpdateSetting(key, value);
                         }};
  NotificationsModel model;
  NotificationsPane pane{&settings, &model};
};

}  // namespace

class NotificationsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Allowed exactly when a server owns the name or the bus can start one;
  // asking answers the same.
  void Authorizer_data() {
    QTest::addColumn<QString>("bus");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("a server owns the name") << "owned" << true;
    QTest::newRow("nobody owns it") << "free" << false;
    QTest::newRow("the bus can start a server") << "activating" << true;
    QTest::newRow("no session bus") << "none" << false;
  }
  void Authorizer() {
    QFETCH(QString, bus);
    QFETCH(bool, allowed);
    std::optional<NameOwner> owner;
    std::optional<ActivatingBus> activating;
    QDBusConnection connection = QDBusConnection::sessionBus();
    if (bus == "owned") {
      owner.emplace();
      QVERIFY(owner->owned());
    } else if (bus == "activating") {
      activating.emplace();
      connection = activating->Connect();
      QVERIFY(connection.isConnected());
    } else if (bus == "none") {
      connection = QDBusConnection(QStringLiteral("no-such-bus"));
      QVERIFY(!connection.isConnected());
    }
    SystemNotificationAuthorizer authorizer(connection);
    QCOMPARE(Await(authorizer.AuthorizationStatus()),
             allowed ? NotificationStatus::kAuthorized : NotificationStatus::kDenied);
    QCOMPARE(Await(authorizer.RequestAuthorization()), allowed);
  }

  // Unknown until the first refresh; observers hear only of real changes.
  void ModelFollowsTheServer() {
    SystemNotificationAuthorizer authorizer;
    NotificationsModel model(&authorizer);
    QCOMPARE(model.permission(), Permission::kUnknown);
    QSignalSpy changed(&model, &NotificationsModel::PermissionChanged);
    Await(model.Refresh());
    QCOMPARE(model.permission(), Permission::kDenied);
    Await(model.Refresh());
    QCOMPARE(changed.count(), 1);
    {
      NameOwner owner;
      Await(model.Refresh());
      QCOMPARE(model.permission(), Permission::kAllowed);
    }
    Await(model.Refresh());
    QCOMPARE(model.permission(), Permission::kDenied);
    QCOMPARE(changed.count(), 3);
  }

  // "…" with no button until the first refresh, then the desktop's answer
  // on showing, and again when the application becomes active.
  void PermissionLine() {
    SystemNotificationAuthorizer authorizer;
    PaneRig rig(&authorizer, Record("true"));
    QCOMPARE(rig.Line(), QString::fromUtf8("\u2026"));
    QVERIFY(rig.pane.findChildren<QPushButton*>().isEmpty());
    rig.pane.show();
    QVERIFY(QTest::qWaitFor([&] { return rig.Line() == kBlocks; }, kWaitMs));
    NameOwner owner;
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QVERIFY(QTest::qWaitFor([&] { return rig.Line() == kAllows; }, kWaitMs));
    QVERIFY(rig.pane.findChildren<QPushButton*>().isEmpty());
  }

  // The switch shows the setting (on when there is none) and its note, and
  // is disabled while config.toml pins it.
  void SwitchShowsTheSetting() {
    FakeAuthorizer authorizer;
    PaneRig none(&authorizer, std::nullopt);
    QCOMPARE(none.Toggle()->title(), QString("Show notifications when an agent is waiting for you or has finished"));
    QVERIFY(none.Toggle()->on());
    QVERIFY(none.Toggle()->isEnabled());
    QCOMPARE(none.Note()->text(), QString("Banners tell you when an agent is waiting for you or has finished, unless "
                                          "you are looking at its session."));
    // The title is part of the switch.
    none.pane.show();
    QTest::mouseClick(none.Toggle()->findChild<QLabel*>(), Qt::LeftButton);
    QVERIFY(none.Sent(0, "false"));

    PaneRig odd(&authorizer, Record("False"));
    QVERIFY(odd.Toggle()->on());

    PaneRig pinned(&authorizer, Record("false", v1::SETTING_SOURCE_CONFIG_FILE));
    QVERIFY(!pinned.Toggle()->on());
    QVERIFY(!pinned.Toggle()->isEnabled());
    QCOMPARE(pinned.Note()->text(), QString("Set in config.toml"));
  }

  // Off only writes; on writes, then reads the permission, asking first
  // while it is undetermined.
  void Flipping() {
    FakeAuthorizer authorizer;
    PaneRig rig(&authorizer, Record("true"));
    rig.Toggle()->Click();
    QVERIFY(rig.Sent(0, "false"));
    QVERIFY(!rig.Toggle()->on());
    QVERIFY(rig.commands.Answer(0, Record("false")));
    Drain();
    QCOMPARE(authorizer.status_calls, 0);

    rig.Toggle()->Click();
    QVERIFY(rig.Sent(1, "true"));
    QVERIFY(rig.Toggle()->on());
    QVERIFY(rig.commands.Answer(1, Record("true")));
    Drain();
    QCOMPARE(authorizer.status_calls, 2);
    QCOMPARE(authorizer.request_calls, 1);
    QCOMPARE(rig.Line(), kAllows);
  }

  // A refused write shows its error under the switch, which goes back,
  // and asks nothing of the desktop.
  void RefusedWriteAsksNothing() {
    FakeAuthorizer authorizer;
    PaneRig rig(&authorizer, Record("false"));
    rig.Toggle()->Click();
    QVERIFY(rig.Sent(0, "true"));
    QVERIFY(rig.commands.Fail(0, DaemonError{DaemonError::Kind::kRefused, "notifications: no"}.ToError()));
    Drain();
    QCOMPARE(rig.Note()->kind(), SettingNote::Kind::kError);
    QCOMPARE(rig.Note()->text(), QString("notifications: no"));
    QVERIFY(!rig.Toggle()->on());
    QCOMPARE(authorizer.status_calls, 0);
    QCOMPARE(authorizer.request_calls, 0);
  }
};

QTEST_MAIN(NotificationsTest)
#include "notifications_test.moc"
