/*
 * Shows session notifications from the daemon's event stream as desktop banners over D-Bus, and
 * closes them once they are read. Follow passes stream events to Post or Withdraw, and a click on
 * a banner comes back through OnActionInvoked to the open callback. A banner's id is known only
 * when the server's asynchronous reply arrives, so two maps are kept: shown_ from banner id to its
 * notification, and delivered_ from session to its newest notification, with the banner once
 * known. A reply that no longer matches delivered_ closes its own banner.
 */
#include "app/Corvane/Notifications/notification_poster.h"

#include "app/Corvane/State/app_log.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <algorithm>

#include "app/Corvane/State/display_title.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::notifications {
namespace {

namespace v1 = corvane::v1;

// The application's general channel.
using state::AppLog;

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Sent with each banner and compared when an action comes back. By the desktop notification
// specification, this key stands for a click on the banner itself.
const QString kDefaultAction = QStringLiteral("default");

QString Q(const std::string& s) { return QString::fromStdString(s); }
// Agents write titles and bodies: a control or a bidirectional override
// could hide or reorder what the banner says.
QString Line(const std::string& s) { return Q(vitrel::VisibleText::Escape(s)); }
QString Lines(const std::string& s) { return Q(vitrel::VisibleText::EscapeLines(s)); }

}  // namespace

// Null when there is no session bus, so the caller must be ready to run without banners.
std::unique_ptr<NotificationPoster> NotificationPoster::Create(const state::DaemonState& state, ViewedProvider viewed,
                                                               QDBusConnection bus, std::chrono::milliseconds timeout) {
  if (!bus.isConnected()) {
    qCWarning(AppLog, "no notification banners: no session bus: %s", qUtf8Printable(bus.lastError().message()));
    return nullptr;
  }
  return std::unique_ptr<NotificationPoster>(new NotificationPoster(state, std::move(viewed), bus, timeout));
}

// The signals are connected before anything can be posted. SLOT matches by text, so a renamed slot
// or a changed signature fails only at run time.
NotificationPoster::NotificationPoster(const state::DaemonState& state, ViewedProvider viewed, QDBusConnection bus,
                                       std::chrono::milliseconds timeout)
    : state_(state), viewed_(std::move(viewed)), bus_(std::move(bus)), timeout_(timeout) {
  bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
               SLOT(OnActionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(OnClosed(uint, uint)));
  AskCapabilities();
}

NotificationPoster::~NotificationPoster() {
  bus_.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(OnActionInvoked(uint, QString)));
  bus_.disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(OnClosed(uint, uint)));
}

// True means the banner was requested, not that the server showed it. A refused notification
// leaves the session's earlier banner as it is.
bool NotificationPoster::Post(const v1::SessionNotification& n) {
  // Without a provider nothing counts as on screen, since an empty optional equals no session id.
  std::optional<std::string> on_screen = viewed_ ? viewed_() : std::nullopt;
  if (!state_.Bool("notifications", true) || !state_.sessions().contains(n.session_id()) || n.viewed() ||
      n.read() || on_screen == n.session_id()) {
    return false;
  }
  // A notification without a title uses its body as the title, and the body is then passed on
  // empty so the text does not appear twice.
  QString title = Line(n.title().empty() ? n.body() : n.title());
  QString body = Body(n, n.title().empty() ? std::string() : n.body());

  // A session has at most one current banner. If the older one's reply is still pending there is
  // no id to close yet; replacing the entry makes that reply close it.
  auto latest = delivered_.find(n.session_id());
  if (latest != delivered_.end() && latest->second.banner) Close(*latest->second.banner);
  delivered_.insert_or_assign(n.session_id(), Latest{n.id(), std::nullopt});
  Notify(n, title, body);
  return true;
}

// With workspace "parser" and body "done" the text is "parser", a line break, "done"; with an
// empty body it is just "parser".
QString NotificationPoster::Body(const v1::SessionNotification& n, const std::string& body) const {
  // The server has no subtitle: the workspace leads the body, on a line of
  // its own.
  QString text = Lines(body);
  auto ws = state_.workspaces().find(n.workspace_id());
  if (ws != state_.workspaces().end()) {
    QString name = Line(state::WorkspaceTitle(ws->second));
    if (!name.isEmpty()) text = text.isEmpty() ? name : name + QLatin1Char('\n') + text;
  }
  // An agent's "<file>" would vanish into a server's markup.
  return body_markup_.value_or(true) ? text.toHtmlEscaped() : text;
}

void NotificationPoster::Notify(const v1::SessionNotification& n, const QString& title, const QString& body) {
  QDBusMessage call = Call(QStringLiteral("Notify"));
  // The desktop's usual sound for a new message, where the server plays
  // sounds.
  QVariantMap hints{{QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry)},
                    {QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}};
  // Id 0 replaces no existing banner, and -1 leaves the time on screen to the server.
  call << QString::fromLatin1(kAppName) << uint(0) << QString::fromLatin1(kAppIcon) << title << body
       << QStringList{kDefaultAction, QStringLiteral("Open")} << hints << int(-1);
  auto* watch = new QDBusPendingCallWatcher(bus_.asyncCall(call, static_cast<int>(timeout_.count())), this);
  // Copied for the handler, as n is only a reference and may be gone when the reply comes.
  Shown shown{n.id(), n.session_id(), n.workspace_id()};
  connect(watch, &QDBusPendingCallWatcher::finished, this, [this, shown](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) {
      QDBusError::ErrorType type = reply.error().type();
      // No notification server is on the bus, which is logged only for debugging. After either
      // error the session stays in delivered_ without a banner.
      if (type == QDBusError::ServiceUnknown) {
        qCDebug(AppLog, "banner skipped: notifications are not allowed");
      } else {
        qCCritical(AppLog, "post notification: %s", qUtf8Printable(reply.error().message()));
      }
      return;
    }
    uint banner = reply.value();
    // Recorded before the check below, because Close acts only on banners found in shown_.
    shown_.insert_or_assign(banner, shown);
    // A newer banner of the session, or a read, took over meanwhile.
    auto latest = delivered_.find(shown.session);
    if (latest == delivered_.end() || latest->second.notification != shown.notification) {
      Close(banner);
      return;
    }
    latest->second.banner = banner;
  });
}

// An empty list means all banners, not none; a read event without ids gets here that way too.
void NotificationPoster::Withdraw(const std::vector<std::string>& ids) {
  if (ids.empty()) {
    // Close erases from shown_, so the ids are collected before the first one is closed.
    std::vector<uint> all;
    for (const auto& [banner, shown] : shown_) all.push_back(banner);
    for (uint banner : all) Close(banner);
    delivered_.clear();
    return;
  }
  auto read = [&ids](const std::string& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  std::vector<uint> closing;
  for (const auto& [banner, shown] : shown_) {
    if (read(shown.notification)) closing.push_back(banner);
  }
  for (uint banner : closing) Close(banner);
  // This also drops entries whose reply is pending, and that reply then closes its banner. An
  // entry stays if only an older notification of the session was read.
  std::erase_if(delivered_, [&](const auto& entry) { return read(entry.second.notification); });
}

void NotificationPoster::Follow(const orvikclient::StreamUpdate& u) {
  if (u.kind != orvikclient::StreamUpdate::Kind::kEvent) return;
  if (u.event.has_notification()) {
    Post(u.event.notification());
  } else if (u.event.has_notifications_read()) {
    const auto& ids = u.event.notifications_read().ids();
    Withdraw(std::vector<std::string>(ids.begin(), ids.end()));
  }
}

// Includes sessions whose banner is still pending, failed or was dismissed.
std::map<std::string, std::string> NotificationPoster::delivered() const {
  std::map<std::string, std::string> out;
  for (const auto& [session, latest] : delivered_) out.emplace(session, latest.notification);
  return out;
}

// The session's delivered_ entry stays and loses only the banner id, so a later Post does not try
// to close a banner that is gone. False for an id that is not in shown_.
bool NotificationPoster::Forget(uint banner) {
  if (shown_.erase(banner) == 0) return false;
  for (auto& [session, latest] : delivered_) {
    if (latest.banner == banner) latest.banner.reset();
  }
  return true;
}

// Forgetting comes first, so the NotificationClosed signal that follows finds nothing left to do.
void NotificationPoster::Close(uint banner) {
  // Only banners still on screen: a server answers an unknown id with an
  // error, which nobody would read.
  if (!Forget(banner)) return;
  QDBusMessage call = Call(QStringLiteral("CloseNotification"));
  call << banner;
  // Nothing to do with the answer.
  bus_.send(call);
}

// Until the answer comes, and after an error, body_markup_ stays unset and Body escapes as if the
// server read markup.
void NotificationPoster::AskCapabilities() {
  auto* watch = new QDBusPendingCallWatcher(
      bus_.asyncCall(Call(QStringLiteral("GetCapabilities")), static_cast<int>(timeout_.count())), this);
  connect(watch, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QStringList> reply = *w;
    if (reply.isError()) return;
    body_markup_ = reply.value().contains(QStringLiteral("body-markup"));
  });
}

QDBusMessage NotificationPoster::Call(const QString& method) const {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// Ids not in shown_ are ignored; the signal may concern another application's banner.
void NotificationPoster::OnActionInvoked(uint banner, const QString& action) {
  if (action != kDefaultAction) return;
  auto it = shown_.find(banner);
  if (it == shown_.end() || !on_open_) return;
  // Copies: the callback may post or withdraw.
  std::string session = it->second.session, workspace = it->second.workspace;
  on_open_(session, workspace);
}

// Covers banners that expired or were dismissed as well as those closed from here; the reason
// makes no difference.
void NotificationPoster::OnClosed(uint banner, uint /*reason*/) { Forget(banner); }

}  // namespace corvane::notifications
