// NotificationService: NotificationService of the daemon API, a thin front
// of the notification store: listing the notifications and marking them
// read. It keeps no state and takes no lock of its own; neither method
// fails.
#ifndef CORVANE_DAEMON_NOTIFICATION_SERVICE_H_
#define CORVANE_DAEMON_NOTIFICATION_SERVICE_H_

#include "core/internal/daemon/call.h"
#include "core/internal/daemon/server.h"
#include "corvane/v1/notification.base.h"

namespace corvane::daemon {

class NotificationService : public v1::UnimplementedNotificationServiceServer {
 public:
  explicit NotificationService(Server& s) : s_(s) {}

  grpc::ServerUnaryReactor* ListNotifications(grpc::CallbackServerContext* g, const v1::ListNotificationsRequest* req,
                                              v1::ListNotificationsResponse* resp) override;
  grpc::ServerUnaryReactor* MarkNotificationsRead(grpc::CallbackServerContext* g,
                                                  const v1::MarkNotificationsReadRequest* req,
                                                  v1::MarkNotificationsReadResponse* resp) override;

  // The handlers, apart from gRPC.

  // Every kept notification with include_read, else the unread ones;
  // oldest first.
  errs::Error HandleListNotifications(const v1::ListNotificationsRequest& req, v1::ListNotificationsResponse* resp);
  // Marks the listed ids read (every unread one when none are listed) and
  // answers how many changed; the store publishes notifications_read.
  errs::Error HandleMarkNotificationsRead(const v1::MarkNotificationsReadRequest& req,
                                    v1::MarkNotificationsReadResponse* resp);

 private:
  Server& s_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_NOTIFICATION_SERVICE_H_
