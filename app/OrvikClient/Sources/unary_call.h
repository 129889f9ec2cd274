// CallUnary: one unary call on a DaemonConnection through gRPC's callback
// API, its outcome delivered on the main thread.
//
//   CallUnary<v1::GetSessionRequest, v1::GetSessionResponse>(
//       conn, request, std::chrono::seconds(1), this,
//       [&conn](auto* ctx, auto* req, auto* resp, auto done) {
//         conn.sessions().async()->GetSession(ctx, req, resp, std::move(done));
//       },
//       [](const grpc::Status& status, v1::GetSessionResponse resp) { ... });
//
// The call is registered with the connection, so closing the connection
// cancels it; on a closed connection it fails at once (posted, never inline)
// with CANCELLED "connection closed". Request metadata is empty; the only
// option set is the time-out, when one is given.
#ifndef CORVANE_ORVIKCLIENT_UNARY_CALL_H_
#define CORVANE_ORVIKCLIENT_UNARY_CALL_H_

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/OrvikClient/Sources/daemon_connection.h"
#include "app/OrvikClient/Sources/main_thread.h"

namespace corvane::orvikclient {

template <typename Request, typename Response>
using StartUnary =
    std::function<void(grpc::ClientContext*, const Request*, Response*, std::function<void(grpc::Status)>)>;

template <typename Request, typename Response>
void CallUnary(DaemonConnection& conn, Request request, std::optional<std::chrono::milliseconds> timeout,
               QObject* receiver, const StartUnary<Request, Response>& start,
               std::function<void(const grpc::Status&, Response)> done) {
  // Owned by the main thread: created here, freed there after the outcome.
  // A ClientContext holds the channel, and gRPC must never destroy a channel
  // on one of its own threads, so nothing that gRPC keeps holds the call.
  struct Call {
    std::shared_ptr<grpc::ClientContext> context = std::make_shared<grpc::ClientContext>();
    std::shared_ptr<CallRegistry> registry;
    std::function<void(const grpc::Status&, Response)> done;
    Request request;
    Response response;
  };
  auto* call = new Call;
  call->registry = conn.calls();
  call->done = std::move(done);
  call->request = std::move(request);
  if (timeout) call->context->set_deadline(std::chrono::system_clock::now() + *timeout);
  QPointer<QObject> guard(receiver);
  if (!call->registry->Add(call->context)) {
    PostToMainThread(guard, [owned = std::shared_ptr<Call>(call)] {
      owned->done(grpc::Status(grpc::StatusCode::CANCELLED, "connection closed"), Response());
    });
    return;
  }
  start(call->context.get(), &call->request, &call->response, [call, guard](grpc::Status status) {
    call->registry->Remove(call->context);
    PostToMainThread(guard, [owned = std::shared_ptr<Call>(call), status = std::move(status)] {
      owned->done(status, std::move(owned->response));
    });
  });
}

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_UNARY_CALL_H_
