// Protobuf messages on a Server: a handler of a method takes its request
// parsed, and a call sends messages.
//
//   h2rpc::HandleProto<pb::InfoRequest>(server, "/corvane.session.v1.SessionControlService/Info",
//       [&](const pb::InfoRequest&, h2rpc::Call call) { h2rpc::Reply(call, host.Info()); });
//
// A request that does not parse ends the call with INTERNAL
// "grpc: error unmarshalling request", as gRPC's own servers do.
#ifndef CORVANE_H2RPC_PROTO_H_
#define CORVANE_H2RPC_PROTO_H_

#include <google/protobuf/message_lite.h>

#include <functional>
#include <string>
#include <utility>

#include "core/internal/h2rpc/call.h"
#include "core/internal/h2rpc/server.h"

namespace corvane::h2rpc {

template <typename Request>
void HandleProto(Server& server, std::string path, std::function<void(const Request&, Call)> handler) {
  server.Handle(std::move(path), [handler = std::move(handler)](std::string_view bytes, Call call) {
    Request request;
    if (!request.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      call.Finish({Code::kInternal, "grpc: error unmarshalling request"});
      return;
    }
    handler(request, std::move(call));
  });
}

inline bool Send(Call& call, const google::protobuf::MessageLite& message) {
  return call.Send(message.SerializeAsString());
}

inline void Reply(Call& call, const google::protobuf::MessageLite& message) {
  call.Reply(message.SerializeAsString());
}

}  // namespace corvane::h2rpc

#endif  // CORVANE_H2RPC_PROTO_H_
