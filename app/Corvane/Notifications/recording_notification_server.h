// RecordingNotificationServer: a stand-in for the desktop's notification
// server (org.freedesktop.Notifications) on the session bus of a test run
// under dbus-run-session. It owns the service name on a connection of its
// own, so that calls to it go through the bus, records every Notify and
// CloseNotification, keeps the banners "on screen" as a real server would,
// and lets the test click or dismiss one. Main thread only; one at a time.
//
//   RecordingNotificationServer server;
//   QVERIFY(server.registered());
//   ... the code under test posts ...
//   QTRY_COMPARE(server.Showing().size(), size_t(1));
//   server.Click(server.notified()[0].id);          // ActionInvoked "default"
#ifndef CORVANE_NOTIFICATIONS_RECORDING_NOTIFICATION_SERVER_H_
#define CORVANE_NOTIFICATIONS_RECORDING_NOTIFICATION_SERVER_H_

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace corvane::notifications {

class RecordingNotificationServer : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Options {
    // What GetCapabilities answers.
    QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};
    // False: Notify is recorded and never answered.
    bool answer = true;
  };

  // One Notify call as it arrived, with the id it was given (0 when it was
  // never answered).
  struct Notified {
    uint id = 0;
    QString app_name;
    uint replaces_id = 0;
    QString app_icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expire_timeout = 0;
  };

  RecordingNotificationServer() : RecordingNotificationServer(Options{}) {}
  explicit RecordingNotificationServer(Options options);
  ~RecordingNotificationServer() override;
  RecordingNotificationServer(const RecordingNotificationServer&) = delete;
  RecordingNotificationServer& operator=(const RecordingNotificationServer&) = delete;

  // Whether the service name is ours on the bus.
  bool registered() const { return registered_; }
  // Every Notify, in arrival order.
  const std::vector<Notified>& notified() const { return notified_; }
  // The ids of every CloseNotification, in arrival order, known or not.
  const std::vector<uint>& closed() const { return closed_; }
  // How often GetCapabilities was asked.
  int capability_calls() const { return capability_calls_; }
  // The banners on screen, oldest first: answered, and neither closed nor
  // dismissed since.
  std::vector<Notified> Showing() const;
  // The banner on screen with this id, or null.
  const Notified* Find(uint id) const;

  // Notify calls from now on are answered or left unanswered.
  void SetAnswer(bool answer) { options_.answer = answer; }
  // The user clicks banner id: ActionInvoked(id, "default"), then the
  // banner closes as servers do after an action (NotificationClosed, 2).
  void Click(uint id);
  // Emits ActionInvoked(id, key) only.
  void InvokeAction(uint id, const QString& key);
  // The user dismisses banner id: NotificationClosed(id, 2).
  void Dismiss(uint id);

 public Q_SLOTS:
  Q_SCRIPTABLE uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                           const QString& body, const QStringList& actions, const QVariantMap& hints,
                           int expire_timeout);
  Q_SCRIPTABLE void CloseNotification(uint id);
  Q_SCRIPTABLE QStringList GetCapabilities();
  Q_SCRIPTABLE QString GetServerInformation(QString& vendor, QString& version, QString& spec_version);

 private:
  void Signal(const QString& name, const QList<QVariant>& args);
  void Close(uint id, uint reason);

  Options options_;
  QString connection_name_;
  QDBusConnection bus_;
  bool registered_ = false;
  uint next_id_ = 0;
  std::vector<Notified> notified_;
  std::vector<uint> closed_;
  std::vector<uint> showing_;            // ids, oldest first
  std::vector<QDBusMessage> unanswered_;  // kept so that no reply goes out
  int capability_calls_ = 0;
};

}  // namespace corvane::notifications

#endif  // CORVANE_NOTIFICATIONS_RECORDING_NOTIFICATION_SERVER_H_
