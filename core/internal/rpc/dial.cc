#include "core/internal/rpc/dial.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/internal/ctx/after_func.h"
#include "core/internal/rpc/client.h"
#include "core/internal/rpc/dial_client.h"
#include "core/internal/rpc/status.h"
#include "core/internal/unixsock/address.h"
#include "corvane/v1/system.grpc.pb.h"
#include "google/rpc/status.pb.h"

namespace corvane::rpc {

namespace {

// The side of the first UpgradeRequired detail of a refusal, if it has one.
std::optional<std::string> UpgradeSide(const grpc::Status& status) {
  if (status.error_code() != grpc::StatusCode::FAILED_PRECONDITION || status.error_details().empty()) {
    return std::nullopt;
  }
  google::rpc::Status rich;
  if (!rich.ParseFromString(status.error_details())) return std::nullopt;
  for (const google::protobuf::Any& detail : rich.details()) {
    v1::UpgradeRequired upgrade;
    if (detail.Is<v1::UpgradeRequired>() && detail.UnpackTo(&upgrade)) return upgrade.side();
  }
  return std::nullopt;
}

// Why the call ended when ctx ended it. gRPC's own clock may see the shared
// deadline pass a moment before the context's timer does.
errs::Error ContextError(const ctx::Context& ctx, grpc::StatusCode code) {
  if (errs::Error err = ctx.Err()) return err;
  if (code == grpc::StatusCode::DEADLINE_EXCEEDED && ctx.Deadline()) return ctx::ErrDeadlineExceeded;
  return errs::Error();
}

}  // namespace

errs::Result<std::shared_ptr<grpc::Channel>> Dial(const ctx::Context& ctx, std::string_view socket_path,
                                                  std::string_view client_name, std::string_view client_version,
                                                  v1::HelloResponse* hello) {
  if (errs::Error err = ctx.Err()) return errs::Wrap(err, "hello");
  const std::string path = AbsoluteSocketPath(socket_path);
  if (errs::Error err = unixsock::CheckPath(path)) return err;
  const std::string target = SocketTarget(path);

  grpc::ChannelArguments args;
  // A connection of its own: with gRPC's shared pool, closing this channel
  // would leave a connection open that another channel still holds.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  std::shared_ptr<grpc::Channel> conn =
      grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
  if (conn == nullptr) {
    return errs::Errorf("dial {}: {}", socket_path, errs::New("cannot create a client connection"));
  }

  v1::HelloRequest req = NewHelloRequest(client_name, client_version);
  v1::HelloResponse resp;

  // Shared with the cancelling callback, which may still run after the call.
  auto call = std::make_shared<grpc::ClientContext>();
  if (auto deadline = ctx.Deadline()) {
    call->set_deadline(std::chrono::system_clock::now() + (*deadline - std::chrono::steady_clock::now()));
  }
  ctx::Registration stop = ctx::AfterFunc(ctx, [call] { call->TryCancel(); });
  grpc::Status status = v1::SystemService::NewStub(conn)->Hello(call.get(), req, &resp);
  stop.Stop();

  if (status.ok()) {
    if (hello != nullptr) *hello = std::move(resp);
    return conn;
  }
  conn.reset();
  if (auto side = UpgradeSide(status)) return errs::Errorf("{}: upgrade the {}", ErrProtocolMismatch, *side);
  if (errs::Error err = ContextError(ctx, status.error_code())) return errs::Wrap(err, "hello");
  return errs::Wrap(StatusError(status), "hello");
}

}  // namespace corvane::rpc
