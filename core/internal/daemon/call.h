// Calls: what every call of the daemon passes through.
//
// Handlers are written as functions that return an error (nil for
// success) and get the call's context and connection:
//
//   grpc::ServerUnaryReactor* Hello(grpc::CallbackServerContext* g, const HelloRequest* req,
//                                   HelloResponse* resp) override {
//     return Handle(s_, g, kHello, [this, req, resp](const Call& c) { return hello(c, *req, resp); });
//   }
//
// Handle runs the handler on the daemon's worker pool, never on a thread of
// gRPC's (HandleInline runs one that never blocks at once), and turns its
// error into the status the client gets, through the one table of sentinel
// errors (ToStatus, status_codes.h). A call that finds every worker
// busy and the pool's queue full is refused with RESOURCE_EXHAUSTED. The
// call interceptor, installed on the RPC server for unary and streaming
// calls alike, counts every call as in flight while it runs and logs it at
// debug level as "call" with its method, status code and duration. A request
// that does not parse (proto3 text that is not UTF-8, mostly) is answered
// INVALID_ARGUMENT "request does not parse: text fields must be valid UTF-8"
// in place of gRPC's bare INTERNAL.
#ifndef CORVANE_DAEMON_CALL_H_
#define CORVANE_DAEMON_CALL_H_

#include <grpcpp/support/status.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/internal/ctx/context.h"
#include "core/internal/daemon/status_codes.h"
#include "core/internal/errs/error.h"
#include "core/internal/log/logger.h"

namespace grpc {
class CallbackServerContext;
class ServerUnaryReactor;
namespace experimental {
class ServerInterceptorFactoryInterface;
}  // namespace experimental
}  // namespace grpc

namespace corvane::daemon {

struct Server;

// One call as its handler sees it.
struct Call {
  // Ends when the client cancels or goes away (gRPC's OnCancel), at the
  // client's deadline, at a hard stop of the server, and when the handler
  // returns.
  ctx::Context ctx;
  // The connection's number; 0 when unknown.
  uint64_t conn = 0;
};

using Handler = std::function<errs::Error(const Call& c)>;

// The refusal of a call that finds the worker pool's queue full.
inline constexpr char kBusy[] = "orvikd is busy: too many calls are waiting";

// Runs h on s.workers for the unary call g of method (its full name,
// "/corvane.v1.SystemService/Hello") and finishes the call with the status
// for its error. h runs after Handle has returned: whatever it refers to
// must live until the call's end (the request and response do).
grpc::ServerUnaryReactor* Handle(Server& s, grpc::CallbackServerContext* g, std::string_view method, Handler h);

// Handle for a handler that only reads what it has at hand and never
// blocks (no store, no child, no lock held for long): it runs at once on
// the thread that delivered the call, which saves the hand-over to a
// worker on the road of every command's handshake. Such a call is never
// refused as busy.
grpc::ServerUnaryReactor* HandleInline(Server& s, grpc::CallbackServerContext* g, std::string_view method,
                                       Handler h);

// Tracks every call of the server as in flight and logs it as "call".
std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> CallInterceptor(Server& s);

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_CALL_H_
