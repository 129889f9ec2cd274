// NotificationAuthorizing: how the application learns whether the desktop
// will show its notifications. SystemNotificationAuthorizer is the real
// one; tests may give their own.
#ifndef CORVANE_SETTINGS_NOTIFICATION_AUTHORIZING_H_
#define CORVANE_SETTINGS_NOTIFICATION_AUTHORIZING_H_

#include <QFuture>

namespace corvane::settings {

enum class NotificationStatus {
  kNotDetermined,  // the user has not been asked yet
  kDenied,
  kAuthorized,
};

class NotificationAuthorizing {
 public:
  virtual ~NotificationAuthorizing() = default;

  // The current status; resolves on the main thread, never fails.
  virtual QFuture<NotificationStatus> AuthorizationStatus() = 0;
  // Asks for permission where the desktop can be asked; resolves with
  // whether it was granted, never fails.
  virtual QFuture<bool> RequestAuthorization() = 0;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_NOTIFICATION_AUTHORIZING_H_
