// NotificationPoster: turns the daemon's session notifications into desktop
// banners through the notification server on the session bus
// (org.freedesktop.Notifications), at most one banner per session, and
// withdraws banners whose notifications were read.
//
// A notification gets a banner only when the daemon setting
// "notifications" is on (anything but "true" and "false" counts as on), its
// session is in the mirror, it is neither read nor was viewed when stored,
// and the viewed provider does not name its session. The banner's title is
// the notification's title, or its body when the title is empty; the
// workspace's display name leads the body. Clicking a banner (the server's
// "default" action) calls the open callback with its session and
// workspace.
//
// A session's new banner closes its previous one at once, before the new
// one is even shown. Every call to the server is asynchronous with a time
// limit (kCallTimeout unless told otherwise); its answer is checked against the poster's state when it arrives,
// so a banner whose session has a newer one, or whose notification was read
// meanwhile, is closed as soon as its id is known. A server that never
// answers leaves no banner; nothing waits for it, and destroying the poster
// drops whatever is in flight. The server's markup is escaped unless it
// says it has none.
//
// Main thread only. The mirror, and whatever the viewed provider reads,
// must outlive the poster. Logs to "io.mirelot.corvane.app": at debug level "banner skipped:
// notifications are not allowed" when no server is there, as critical
// "post notification: <error>" when Notify fails otherwise.
//
//   auto poster = NotificationPoster::Create(state, [&] { return tracker.Viewed(); });
//   if (poster) poster->SetOnOpen([&](const std::string& s, const std::string& w) { window.Open(s, w); });
//   connect(&stream, &EventStream::Updated, [&](const StreamUpdate& u) {
//     state.Apply(u);
//     if (poster) poster->Follow(u);
//   });
#ifndef CORVANE_NOTIFICATIONS_NOTIFICATION_POSTER_H_
#define CORVANE_NOTIFICATIONS_NOTIFICATION_POSTER_H_

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/State/daemon_state.h"
#include "app/OrvikClient/Sources/stream_update.h"
#include "corvane/v1/event.pb.h"

namespace corvane::notifications {

class NotificationPoster : public QObject {
  Q_OBJECT

 public:
  // The id of the session on screen, or none.
  using ViewedProvider = std::function<std::optional<std::string>()>;
  // (session id, workspace id); the workspace may be empty.
  using OpenCallback = std::function<void(const std::string& session, const std::string& workspace)>;

  static constexpr std::chrono::milliseconds kCallTimeout{5000};
  // What banners call themselves to the server.
  static constexpr char kAppName[] = "Corvane";
  static constexpr char kDesktopEntry[] = "corvane";
  static constexpr char kAppIcon[] = "corvane";

  // A poster on bus, or null (logged) when bus is not connected. Asks the
  // server for its capabilities at once, without waiting.
  static std::unique_ptr<NotificationPoster> Create(const state::DaemonState& state, ViewedProvider viewed,
                                                    QDBusConnection bus = QDBusConnection::sessionBus(),
                                                    std::chrono::milliseconds timeout = kCallTimeout);
  ~NotificationPoster() override;

  // Called on a click on a banner. Default: nothing.
  void SetOnOpen(OpenCallback on_open) { on_open_ = std::move(on_open); }

  // Decides and starts n's banner; false when n gets none. A session's
  // earlier banner is closed, and n recorded as its latest, whenever the
  // rule lets n through, whether or not its banner then shows.
  bool Post(const corvane::v1::SessionNotification& n);
  // The notifications ids were read: closes their banners and forgets them
  // as their sessions' latest. No ids: every notification was read, every
  // banner of this poster closes and none is any session's latest.
  void Withdraw(const std::vector<std::string>& ids);
  // Post for a notification event, Withdraw for a notifications_read one;
  // nothing for other updates. Call it after the mirror applied u.
  void Follow(const corvane::orvikclient::StreamUpdate& u);

  // Session id -> the notification id of its latest banner.
  std::map<std::string, std::string> delivered() const;
  // The server's answer to whether bodies take markup; none until it
  // answered (bodies are escaped meanwhile).
  std::optional<bool> body_markup() const { return body_markup_; }

 private:
  struct Latest {
    std::string notification;
    std::optional<uint> banner;  // the server's id, once answered
  };
  struct Shown {
    std::string notification;
    std::string session;
    std::string workspace;
  };

  NotificationPoster(const state::DaemonState& state, ViewedProvider viewed, QDBusConnection bus,
                     std::chrono::milliseconds timeout);

  QString Body(const corvane::v1::SessionNotification& n, const std::string& body) const;
  void Notify(const corvane::v1::SessionNotification& n, const QString& title, const QString& body);
  // Drops banner from what is on screen; false when it was not there.
  bool Forget(uint banner);
  void Close(uint banner);
  void AskCapabilities();
  QDBusMessage Call(const QString& method) const;

 private Q_SLOTS:
  void OnActionInvoked(uint banner, const QString& action);
  void OnClosed(uint banner, uint reason);

 private:
  const state::DaemonState& state_;
  ViewedProvider viewed_;
  QDBusConnection bus_;
  std::chrono::milliseconds timeout_;
  OpenCallback on_open_;
  std::map<std::string, Latest> delivered_;  // by session id
  std::map<uint, Shown> shown_;              // banners on screen, by the server's id
  std::optional<bool> body_markup_;
};

}  // namespace corvane::notifications

#endif  // CORVANE_NOTIFICATIONS_NOTIFICATION_POSTER_H_
