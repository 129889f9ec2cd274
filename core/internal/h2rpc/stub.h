// What the generated client classes (<file>.client.h) stand on: a call
// context as a command holds it, and one unary call with protobuf messages.
//
//   auto stub = v1::SystemServiceClient::NewStub(client);   // shared_ptr<h2rpc::Client>
//   h2rpc::CallOptions options{ctx, deadline};
//   h2rpc::Status s = stub->Hello(&options, req, &resp);
#ifndef CORVANE_H2RPC_STUB_H_
#define CORVANE_H2RPC_STUB_H_

#include <google/protobuf/message_lite.h>

#include <string>
#include <string_view>

#include "core/internal/h2rpc/client.h"

namespace corvane::h2rpc {

// The status of a call whose answer was bytes, with the answer parsed into
// *response when the call succeeded. An answer that does not parse is
// INTERNAL "grpc: error unmarshalling response".
inline Status ParseAnswer(Status status, const std::string& bytes, google::protobuf::MessageLite* response) {
  if (status.ok() && !response->ParseFromString(bytes)) {
    return {Code::kInternal, "grpc: error unmarshalling response"};
  }
  return status;
}

// Calls path with request and parses the answer into *response.
inline Status CallProto(Client& client, std::string_view path, const CallOptions* options,
                        const google::protobuf::MessageLite& request, google::protobuf::MessageLite* response) {
  std::string bytes;
  Status status = client.Call(path, request.SerializeAsString(), &bytes, options != nullptr ? *options : CallOptions{});
  return ParseAnswer(status, bytes, response);
}

}  // namespace corvane::h2rpc

#endif  // CORVANE_H2RPC_STUB_H_
