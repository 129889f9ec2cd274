// V1alphaService: gRPC's standard server reflection, version v1alpha,
// answered by a V1Service.
//
// The two versions' messages are the same on the wire, so this service is
// v1's bidi method under v1alpha's name. It takes the place of gRPC's own
// v1alpha service, which is synchronous and would give the server gRPC's
// thread-per-call machinery for this one method; unlike gRPC 1.51's, it
// answers each request of a stream afresh.
#ifndef CORVANE_RPC_REFLECTION_V1ALPHA_SERVICE_H_
#define CORVANE_RPC_REFLECTION_V1ALPHA_SERVICE_H_

#include <grpcpp/impl/service_type.h>

#include "core/internal/rpc/reflection/v1_service.h"

namespace corvane::rpc::reflection {

class V1alphaService final : public grpc::Service {
 public:
  // v1 answers every stream; it must outlive this service.
  explicit V1alphaService(V1Service* v1);
};

}  // namespace corvane::rpc::reflection

#endif  // CORVANE_RPC_REFLECTION_V1ALPHA_SERVICE_H_
