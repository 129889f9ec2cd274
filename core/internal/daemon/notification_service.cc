/*
 * Answers the two notification calls of the daemon API from the Server's notification store. Each
 * RPC method gives Handle its method path and a lambda that calls the matching handler; the
 * handler works on plain messages, so it can also be called without gRPC, as the tests do.
 */
#include "core/internal/daemon/notification_service.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "corvane/v1/event.pb.h"

namespace corvane::daemon {

namespace {

constexpr char kListNotifications[] = "/corvane.v1.NotificationService/ListNotifications";
constexpr char kMarkNotificationsRead[] = "/corvane.v1.NotificationService/MarkNotificationsRead";

}  // namespace

grpc::ServerUnaryReactor* NotificationService::ListNotifications(grpc::CallbackServerContext* g,
                                                                 const v1::ListNotificationsRequest* req,
                                                                 v1::ListNotificationsResponse* resp) {
  // The lambda holds the raw message pointers, which gRPC keeps valid until the reactor has
  // finished.
  return Handle(s_, g, kListNotifications, [this, req, resp](const Call&) {
    return HandleListNotifications(*req, resp);
  });
}

grpc::ServerUnaryReactor* NotificationService::MarkNotificationsRead(grpc::CallbackServerContext* g,
                                                                     const v1::MarkNotificationsReadRequest* req,
                                                                     v1::MarkNotificationsReadResponse* resp) {
  return Handle(s_, g, kMarkNotificationsRead,
                [this, req, resp](const Call&) { return HandleMarkNotificationsRead(*req, resp); });
}

errs::Error NotificationService::HandleListNotifications(const v1::ListNotificationsRequest& req,
                                                   v1::ListNotificationsResponse* resp) {
  std::vector<v1::SessionNotification> kept = req.include_read() ? s_.notifications->All() : s_.notifications->Unread();
  // The vector is local, so its messages can be moved into the response instead of copied.
  for (v1::SessionNotification& n : kept) *resp->add_notifications() = std::move(n);
  return {};
}

errs::Error NotificationService::HandleMarkNotificationsRead(const v1::MarkNotificationsReadRequest& req,
                                                       v1::MarkNotificationsReadResponse* resp) {
  const std::vector<std::string> ids(req.ids().begin(), req.ids().end());
  // An empty list is passed on as it is and stands for every unread notification, not for none.
  const size_t marked = s_.notifications->MarkRead(ids);
  // The store holds at most a few hundred, but the field is 32 bits wide.
  constexpr size_t kMax = std::numeric_limits<uint32_t>::max();
  // Clamped before the cast, because a plain cast would wrap: 4294967296 would be answered as 0.
  resp->set_marked(static_cast<uint32_t>(marked > kMax ? kMax : marked));
  return {};
}

}  // namespace corvane::daemon
