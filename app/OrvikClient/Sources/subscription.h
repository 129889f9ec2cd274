// Subscription: one Subscribe call of EventService on a DaemonConnection,
// read through gRPC's callback API (a ClientReadReactor).
//
// Each step is posted to the main thread in order: Accepted once the daemon's
// response headers arrive (it sends them at once, before any event), then
// each Event as read, then Ended with the call's status. The next read is
// started as soon as an event has been posted, so a slow consumer never
// holds up gRPC's threads: the posted events wait in the main thread's
// queue. No default time-out, empty metadata. Closing the connection ends
// the subscription (CANCELLED).
//
//   Subscription::Start(conn, request, this, {
//       .accepted = [] { ... }, .event = [](v1::Event e) { ... },
//       .ended = [](const grpc::Status& s) { ... }});
#ifndef CORVANE_ORVIKCLIENT_SUBSCRIPTION_H_
#define CORVANE_ORVIKCLIENT_SUBSCRIPTION_H_

#include <grpcpp/support/status.h>

#include <QObject>
#include <functional>

#include "app/OrvikClient/Sources/daemon_connection.h"

namespace corvane::orvikclient {

struct SubscriptionHandlers {
  // The subscription was accepted; before any event. Not called for a
  // subscription refused or broken before its headers.
  std::function<void()> accepted;
  std::function<void(corvane::v1::Event)> event;
  // Always called, last, with the call's final status.
  std::function<void(const grpc::Status&)> ended;
};

class Subscription {
 public:
  // Starts the call. The handlers run on the main thread while receiver
  // lives. The call owns itself and goes when it has ended.
  static void Start(DaemonConnection& conn, corvane::v1::SubscribeRequest request, QObject* receiver,
                    SubscriptionHandlers handlers);
};

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_SUBSCRIPTION_H_
