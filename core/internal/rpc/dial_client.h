// DialClient: Dial's handshake over the project's own client, for programs
// that do not carry gRPC's library.
//
//   v1::HelloResponse hello;
//   auto conn = rpc::DialClient(ctx, paths.DaemonSocket(), "orvik", buildinfo::kVersion, &hello);
//   if (!conn.ok()) return conn.error();
//   auto stub = v1::SessionServiceClient::NewStub(*conn);
//
// Same answers and errors as Dial (dial.h); an absent daemon's status code
// is UNAVAILABLE. Calls in with go out together with the Hello, so that a
// command waits one round trip for both; their answers count only when the
// handshake succeeds.
#ifndef CORVANE_RPC_DIAL_CLIENT_H_
#define CORVANE_RPC_DIAL_CLIENT_H_

#include <memory>
#include <span>
#include <string_view>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/h2rpc/client.h"
#include "core/internal/rpc/dial.h"
#include "corvane/v1/system.pb.h"

namespace corvane::rpc {

// The Hello both dials send: client_name, client_version and this build's
// protocol version.
v1::HelloRequest NewHelloRequest(std::string_view client_name, std::string_view client_version);

errs::Result<std::shared_ptr<h2rpc::Client>> DialClient(const ctx::Context& ctx, std::string_view socket_path,
                                                        std::string_view client_name, std::string_view client_version,
                                                        v1::HelloResponse* hello,
                                                        std::span<h2rpc::Client::Unary> with = {});

}  // namespace corvane::rpc

#endif  // CORVANE_RPC_DIAL_CLIENT_H_
