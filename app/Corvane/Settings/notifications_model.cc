/*
 * Asks the authoriser for the status asynchronously, maps the answer to a Permission and signals
 * when that differs from the stored one.
 */
#include "app/Corvane/Settings/notifications_model.h"

#include <QPointer>

namespace corvane::settings {

NotificationsModel::NotificationsModel(NotificationAuthorizing* authorizer, QObject* parent)
    : QObject(parent), authorizer_(authorizer) {}

QFuture<void> NotificationsModel::Refresh() {
  // No context object: the model may go before the answer comes (see
  // SettingsModel::Set).
  QPointer<NotificationsModel> self(this);
  // The returned future is that of the continuation, so it finishes only after Store has run.
  return authorizer_->AuthorizationStatus().then([self](NotificationStatus status) {
    if (self) self->Store(status);
  });
}

void NotificationsModel::Store(NotificationStatus status) {
  Permission next = Permission::kAllowed;
  if (status == NotificationStatus::kNotDetermined) next = Permission::kNotDetermined;
  if (status == NotificationStatus::kDenied) next = Permission::kDenied;
  // The first answer always passes, since no status maps to kUnknown.
  if (next == permission_) return;
  permission_ = next;
  Q_EMIT PermissionChanged();
}

}  // namespace corvane::settings
