/*
 * Builds the v1alpha service by hand from a method name and a callback that passes each stream to
 * the V1Service.
 */
#include "core/internal/rpc/reflection/v1alpha_service.h"

#include <grpcpp/impl/codegen/server_callback_handlers.h>
#include <grpcpp/impl/rpc_service_method.h>

namespace corvane::rpc::reflection {

namespace {

constexpr char kMethod[] = "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo";

}  // namespace

V1alphaService::V1alphaService(V1Service* v1) {
  using Handler = grpc::internal::CallbackBidiHandler<V1Service::Request, V1Service::Response>;
  // The null handler is filled in by MarkMethodCallback, which finds the method by its index, 0
  // for the first added.
  AddMethod(new grpc::internal::RpcServiceMethod(kMethod, grpc::internal::RpcMethod::BIDI_STREAMING, nullptr));
  MarkMethodCallback(0, new Handler([v1](grpc::CallbackServerContext* ctx) { return v1->ServerReflectionInfo(ctx); }));
}

}  // namespace corvane::rpc::reflection
