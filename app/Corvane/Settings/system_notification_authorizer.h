// SystemNotificationAuthorizer: the desktop's notification permission on
// Linux. There is no permission per application: notifications are
// allowed when a notification server owns org.freedesktop.Notifications on
// the session bus, or the bus can start one for that name; denied when
// neither, and when there is no session bus. The user is never asked, so
// the status is never "not determined", and asking for permission answers
// the same check.
//
//   SystemNotificationAuthorizer authorizer;  // the session bus
//   authorizer.AuthorizationStatus().then(this, [](NotificationStatus s) { ... });
//
// The bus is asked without blocking. A small value, freely copied; call
// from the main thread.
#ifndef CORVANE_SETTINGS_SYSTEM_NOTIFICATION_AUTHORIZER_H_
#define CORVANE_SETTINGS_SYSTEM_NOTIFICATION_AUTHORIZER_H_

#include <QDBusConnection>

#include "app/Corvane/Settings/notification_authorizing.h"

namespace corvane::settings {

class SystemNotificationAuthorizer : public NotificationAuthorizing {
 public:
  explicit SystemNotificationAuthorizer(QDBusConnection bus = QDBusConnection::sessionBus());

  QFuture<NotificationStatus> AuthorizationStatus() override;
  // A failed bus call is logged as "notification authorization: <error>".
  QFuture<bool> RequestAuthorization() override;

 private:
  QDBusConnection bus_;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_SYSTEM_NOTIFICATION_AUTHORIZER_H_
