// NotificationsModel: the desktop's notification permission as the views
// show it. Unknown until the first refresh completes, then what the
// authoriser last reported; it never returns to unknown.
//
//   NotificationsModel model(&authorizer);
//   QObject::connect(&model, &NotificationsModel::PermissionChanged, view, &View::Update);
//   model.Refresh();
//
// Several refreshes may be in flight; each stores what it read, and the
// last to finish wins. Main thread only; the authoriser must outlive the
// model.
#ifndef CORVANE_SETTINGS_NOTIFICATIONS_MODEL_H_
#define CORVANE_SETTINGS_NOTIFICATIONS_MODEL_H_

#include <QFuture>
#include <QObject>

#include "app/Corvane/Settings/notification_authorizing.h"

namespace corvane::settings {

class NotificationsModel : public QObject {
  Q_OBJECT

 public:
  enum class Permission { kUnknown, kNotDetermined, kDenied, kAllowed };

  explicit NotificationsModel(NotificationAuthorizing* authorizer, QObject* parent = nullptr);

  Permission permission() const { return permission_; }
  NotificationAuthorizing* authorizer() const { return authorizer_; }

  // Reads the status anew; finishes once it is stored.
  QFuture<void> Refresh();

 Q_SIGNALS:
  // Only when the value differs from the one before.
  void PermissionChanged();

 private:
  void Store(NotificationStatus status);

  NotificationAuthorizing* authorizer_;
  Permission permission_ = Permission::kUnknown;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_NOTIFICATIONS_MODEL_H_
