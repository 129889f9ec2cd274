#include "core/internal/daemon/event_service.h"

#include "core/internal/ctx/after_func.h"
#include "core/internal/sync/deferred.h"
#include "core/internal/rpc/status.h"

namespace corvane::daemon {

namespace {

constexpr char kSubscribe[] = "/corvane.v1.EventService/Subscribe";

// A stream that cannot be written to any more: its client has gone.
errs::Error Gone(std::string_view what) { return errs::Errorf("{}: {}", what, ctx::ErrCanceled); }

}  // namespace

grpc::Status eventService::Subscribe(grpc::ServerContext* g, const v1::SubscribeRequest* req,
                                     grpc::ServerWriter<v1::Event>* stream) {
  return handle(s_, g, kSubscribe, [&](const call& c) {
    return subscribe(
        c, *req,
        [stream] {
          // gRPC does not tell whether this worked; a gone client shows at
          // the first event.
          stream->SendInitialMetadata();
          return true;
        },
        [stream](const v1::Event& event) { return stream->Write(event); });
  });
}

errs::Error eventService::subscribe(const call& c, const v1::SubscribeRequest& req,
                                    const std::function<bool()>& headers,
                                    const std::function<bool(const v1::Event&)>& send) {
  // Undone in reverse order on the way out: the stop arrangement, the
  // viewed session, the stream's context, the count.
  s_.clients.fetch_add(1);
  sync::Deferred uncount([this] { s_.clients.fetch_sub(1); });
  auto [stream, cancel] = ctx::WithCancelCause(c.ctx);
  sync::Deferred end_stream([cancel = cancel] { cancel(errs::Error()); });
  sync::Deferred release_viewed([this, conn = c.conn] { s_.viewed.ended(conn, [this] { s_.clearViewed(); }); });
  ctx::Registration on_stop = ctx::AfterFunc(s_.stopping, [cancel = cancel] { cancel(errShuttingDown); });

  auto sub = s_.bus->Subscribe(stream, req.epoch(), req.after_seq(),
                               [this](const ctx::Context& ctx, v1::Snapshot* out) { return s_.snapshot(ctx, out); });
  if (!sub.ok()) return sub.error();

  // At once, so that the client sees the stream established even when no
  // event follows for a while.
  if (!headers()) return Gone("send headers");
  while (events::EventRef event = (*sub)->Next()) {
    if (!send(*event)) return Gone("send event");
  }
  if (errs::Error err = (*sub)->Err()) return err;
  if (ctx::Cause(stream) == errShuttingDown) {
    return rpc::Error(grpc::StatusCode::UNAVAILABLE, errShuttingDown.message());
  }
  return stream.Err();
}

}  // namespace corvane::daemon
