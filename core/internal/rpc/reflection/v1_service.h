// V1Service: gRPC's standard server reflection, version v1, answered from the
// schema files registered with protobuf (its generated pool).
//
// gRPC's C++ library serves only v1alpha, while current tools ask for v1
// first. The answers follow gRPC's own v1alpha service so that both versions
// say the same: a file comes with every file it imports, and what the pool
// does not know gets an error response on the stream (NOT_FOUND "Symbol not
// found." and the like), never a failed call.
//
// Use Enable (reflection.h) to put it on a server; it fills in the service
// list from the server's own registrations.
#ifndef CORVANE_RPC_REFLECTION_V1_SERVICE_H_
#define CORVANE_RPC_REFLECTION_V1_SERVICE_H_

#include <google/protobuf/descriptor.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "grpc/reflection/v1/reflection.grpc.pb.h"

namespace corvane::rpc::reflection {

class V1Service final : public grpc::reflection::v1::ServerReflection::CallbackService {
 public:
  using Request = grpc::reflection::v1::ServerReflectionRequest;
  using Response = grpc::reflection::v1::ServerReflectionResponse;

  explicit V1Service(const google::protobuf::DescriptorPool* pool = google::protobuf::DescriptorPool::generated_pool());

  // The full service names that list_services answers with; until set, it
  // answers NOT_FOUND "Services not found.".
  void SetServices(std::vector<std::string> names);

  // Answers each request on the stream in turn until the client closes its
  // side: one read or one write in flight at a time, no thread held.
  grpc::ServerBidiReactor<Request, Response>* ServerReflectionInfo(grpc::CallbackServerContext* ctx) override;

  // The response to one request.
  Response Answer(const Request& req) const;

 private:
  const google::protobuf::DescriptorPool* pool_;
  mutable std::mutex mu_;
  std::optional<std::vector<std::string>> services_;  // guarded by mu_
};

}  // namespace corvane::rpc::reflection

#endif  // CORVANE_RPC_REFLECTION_V1_SERVICE_H_
