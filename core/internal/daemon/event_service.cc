#include "core/internal/daemon/event_service.h"

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>

#include <memory>

#include "core/internal/daemon/subscribe_stream.h"
#include "core/internal/rpc/server.h"
#include "corvane/v1/event.pb.h"

namespace corvane::daemon {

namespace {

constexpr char kSubscribe[] = "/corvane.v1.EventService/Subscribe";

// The bytes of event as a buffer that shares them: the slice holds a
// reference to the event until gRPC lets go of it.
grpc::ByteBuffer Shared(const events::PublishedRef& event) {
  const std::string& wire = event->Wire();
  auto* held = new events::PublishedRef(event);
  grpc::Slice slice(
      const_cast<char*>(wire.data()), wire.size(), [](void* p) { delete static_cast<events::PublishedRef*>(p); },
      held);
  return grpc::ByteBuffer(&slice, 1);
}

class SubscribeReactor : public grpc::ServerWriteReactor<grpc::ByteBuffer> {
 public:
  SubscribeReactor(Server& s, grpc::CallbackServerContext* g, const grpc::ByteBuffer* request)
      : s_(s), call_(ctx::WithCancel(ctx::Background())) {
    Call c{call_.ctx, s.rpc_server != nullptr ? s.rpc_server->Connection(*g) : 0};
    v1::SubscribeRequest req;
    grpc::ByteBuffer copy(*request);
    grpc::Status parsed = grpc::SerializationTraits<v1::SubscribeRequest>::Deserialize(&copy, &req);
    if (!parsed.ok()) {
      Finish(parsed);
      return;
    }
    SubscribeStream::Transport t;
    t.send_headers = [this] { StartSendInitialMetadata(); };
    t.write = [this](const events::PublishedRef& event, bool more) {
      out_ = Shared(event);
      StartWrite(&out_, more ? grpc::WriteOptions().set_buffer_hint() : grpc::WriteOptions());
    };
    t.finish = [this, ctx = call_.ctx](const errs::Error& end) { Finish(ToStatus(ctx, s_.log, kSubscribe, end)); };
    stream_ = SubscribeStream::Start(s, c, req, std::move(t));
  }

  void OnSendInitialMetadataDone(bool ok) override { stream_->HeadersDone(ok); }
  void OnWriteDone(bool ok) override { stream_->WriteDone(ok); }
  // At once: the call's context ends, and the stream with it.
  void OnCancel() override {
    call_.cancel();
    if (stream_) stream_->Cancel();
  }
  void OnDone() override { delete this; }
  // Short and never blocking: run by gRPC in place rather than through its
  // executor (see UnaryCall in call.cc).
  bool InternalInlineable() override { return true; }

 private:
  Server& s_;
  ctx::Cancelable call_;
  std::shared_ptr<SubscribeStream> stream_;
  grpc::ByteBuffer out_;  // the write in flight
};

}  // namespace

grpc::ServerWriteReactor<grpc::ByteBuffer>* EventService::Subscribe(grpc::CallbackServerContext* g,
                                                                   const grpc::ByteBuffer* request) {
  return new SubscribeReactor(s_, g, request);
}

}  // namespace corvane::daemon
