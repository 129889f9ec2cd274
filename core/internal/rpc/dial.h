// Dial: a client connection to the daemon that has passed the Hello
// handshake.
//
//   v1::HelloResponse hello;
//   auto conn = rpc::Dial(ctx, paths.DaemonSocket(), "orvik", buildinfo::kVersion, &hello);
//   if (errs::Is(conn.error(), rpc::ErrProtocolMismatch)) ...   // one side must be upgraded
//   if (!conn.ok()) return conn.error();                        // "hello: ..."
//   auto stub = v1::SessionService::NewStub(*conn);
//
// The caller's context bounds both the connecting and the call; Dial adds
// no time-out of its own. On failure nothing stays open.
#ifndef CORVANE_RPC_DIAL_H_
#define CORVANE_RPC_DIAL_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace corvane::v1 {
class HelloResponse;
}  // namespace corvane::v1

namespace corvane::rpc {

// The daemon refused the client's protocol version. The full text names the
// program to upgrade: "protocol mismatch with daemon: upgrade the daemon".
inline const errs::Error ErrProtocolMismatch = errs::New("protocol mismatch with daemon");

// The protocol version this build speaks.
inline constexpr uint32_t kProtocolMajor = 1;
inline constexpr uint32_t kProtocolMinor = 10;

// Connects to the daemon's socket and sends Hello with client_name,
// client_version and protocol 1.10. On success returns the connection, the
// caller's to keep, and stores the daemon's answer in *hello (when not
// null); its versions are not checked here. Errors:
//   ErrProtocolMismatch  ": upgrade the client" or ": upgrade the daemon"
//   "socket path too long: <path> (N bytes; at most 107)", before dialling
//   "hello: ..."         every other failure of the call, among them an
//                        absent daemon and the end of ctx ("hello: context canceled")
errs::Result<std::shared_ptr<grpc::Channel>> Dial(const ctx::Context& ctx, std::string_view socket_path,
                                                  std::string_view client_name, std::string_view client_version,
                                                  v1::HelloResponse* hello);

}  // namespace corvane::rpc

#endif  // CORVANE_RPC_DIAL_H_
