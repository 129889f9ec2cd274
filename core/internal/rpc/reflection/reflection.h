// Server reflection, so that tools such as grpcurl can list a server's
// services and fetch their schemas without a copy of the .proto files.
//
//   rpc::Server server(logger);
//   server.RegisterService(&system);
//   ...
//   reflection::Enable(server);           // before Start
//   if (auto err = server.Start(std::move(peers))) return err;
//
// Both versions of gRPC's standard service are served, on gRPC's callback
// API: grpc.reflection.v1.ServerReflection (V1Service) and
// grpc.reflection.v1alpha.ServerReflection (V1alphaService, in place of
// gRPC's own). Both list every service registered on the server, themselves
// included, and answer from the schema files linked into the program.
#ifndef CORVANE_RPC_REFLECTION_REFLECTION_H_
#define CORVANE_RPC_REFLECTION_REFLECTION_H_

#include "core/internal/rpc/server.h"

namespace corvane::rpc::reflection {

// Adds both reflection services to server; call before server.Start.
//
// gRPC's own (synchronous) v1alpha service is switched on for the whole
// process: every other gRPC server built after the first call carries it.
void Enable(Server& server);

}  // namespace corvane::rpc::reflection

#endif  // CORVANE_RPC_REFLECTION_REFLECTION_H_
