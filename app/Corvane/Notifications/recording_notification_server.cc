/*
 * Answers the desktop notification calls that arrive over D-Bus and keeps a record of them. Notify
 * stores a call in notified_ and, when it is answered, has its id in showing_; Find and Showing
 * join the two lists by id. Click, Dismiss and CloseNotification end in Close, which takes the id
 * off showing_ and emits NotificationClosed. Check registered() first: a failed registration still
 * leaves a constructed object.
 */
#include "app/Corvane/Notifications/recording_notification_server.h"

#include <algorithm>

namespace corvane::notifications {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Reasons of NotificationClosed.
constexpr uint kDismissed = 2;
constexpr uint kClosedByCall = 3;

// Qt hands back the existing connection when a name is used again, so the counter gives each
// instance its own: "...-1", then "...-2".
QString NextConnectionName() {
  static int n = 0;
  return QStringLiteral("recording-notification-server-%1").arg(++n);
}

}  // namespace

RecordingNotificationServer::RecordingNotificationServer(Options options)
    : options_(std::move(options)),
      connection_name_(NextConnectionName()),
      bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_name_)) {
  // The object is exported before the name is claimed, so a client that sees the name appear can
  // already call it.
  registered_ = bus_.isConnected() && bus_.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots) &&
                bus_.registerService(kService);
}

RecordingNotificationServer::~RecordingNotificationServer() {
  // The name goes first, so that calls by name stop before the object is taken away.
  bus_.unregisterService(kService);
  bus_.unregisterObject(kPath);
  QDBusConnection::disconnectFromBus(connection_name_);
}

std::vector<RecordingNotificationServer::Notified> RecordingNotificationServer::Showing() const {
  std::vector<Notified> out;
  for (uint id : showing_) {
    if (const Notified* n = Find(id)) out.push_back(*n);
  }
  return out;
}

const RecordingNotificationServer::Notified* RecordingNotificationServer::Find(uint id) const {
  // A closed id gives null although its calls stay in notified_. The pointer refers into
  // notified_, so the next Notify may invalidate it.
  if (std::find(showing_.begin(), showing_.end(), id) == showing_.end()) return nullptr;
  // A replaced banner keeps its id: the latest call with it is what shows.
  for (auto it = notified_.rbegin(); it != notified_.rend(); ++it) {
    if (it->id == id) return &*it;
  }
  return nullptr;
}

void RecordingNotificationServer::Click(uint id) {
  // The action goes out before the close, for clients that forget an id on NotificationClosed.
  InvokeAction(id, QStringLiteral("default"));
  Close(id, kDismissed);
}

void RecordingNotificationServer::InvokeAction(uint id, const QString& key) {
  Signal(QStringLiteral("ActionInvoked"), {id, key});
}

void RecordingNotificationServer::Dismiss(uint id) { Close(id, kDismissed); }

uint RecordingNotificationServer::Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                                         const QString& summary, const QString& body, const QStringList& actions,
                                         const QVariantMap& hints, int expire_timeout) {
  Notified n{0, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout};
  if (!options_.answer) {
    // Without the delayed reply QtDBus would send the 0 below as the answer. message() is valid
    // only while a D-Bus call is being handled.
    setDelayedReply(true);
    unanswered_.push_back(message());
    notified_.push_back(n);
    return 0;
  }
  // After banner 1 has closed, replaces_id 1 no longer matches and the call gets a new id, 2. A
  // match keeps its place in showing_.
  bool replaces = std::find(showing_.begin(), showing_.end(), replaces_id) != showing_.end();
  n.id = replaces ? replaces_id : ++next_id_;
  if (!replaces) showing_.push_back(n.id);
  notified_.push_back(n);
  return n.id;
}

void RecordingNotificationServer::CloseNotification(uint id) {
  closed_.push_back(id);
  Close(id, kClosedByCall);
}

QStringList RecordingNotificationServer::GetCapabilities() {
  ++capability_calls_;
  return options_.capabilities;
}

QString RecordingNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
  vendor = QStringLiteral("corvane tests");
  version = QStringLiteral("1");
  spec_version = QStringLiteral("1.2");
  return QStringLiteral("recording-notification-server");
}

void RecordingNotificationServer::Signal(const QString& name, const QList<QVariant>& args) {
  // kService serves here as the interface name, which is the same string.
  QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, name);
  signal.setArguments(args);
  bus_.send(signal);
}

void RecordingNotificationServer::Close(uint id, uint reason) {
  auto it = std::find(showing_.begin(), showing_.end(), id);
  // An id that is not showing sends no signal, so closing a banner twice signals once.
  if (it == showing_.end()) return;
  showing_.erase(it);
  Signal(QStringLiteral("NotificationClosed"), {id, reason});
}

}  // namespace corvane::notifications
