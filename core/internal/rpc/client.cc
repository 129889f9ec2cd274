#include "core/internal/rpc/client.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <filesystem>

#include "core/internal/paths/join.h"
#include "core/internal/strfmt/ascii.h"

namespace corvane::rpc {

namespace {
constexpr int kInitialBackoffMs = 100;
constexpr int kMaxBackoffMs = 1000;
}  // namespace

std::shared_ptr<grpc::Channel> Connect(const std::string& target) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, kInitialBackoffMs);
  // Not GRPC_ARG_MIN_RECONNECT_BACKOFF_MS: gRPC also takes it as the time
  // an attempt has to receive the server's settings, and 100 ms fails calls
  // on a loaded machine.
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, kMaxBackoffMs);
  // Otherwise channels with equal arguments share one connection.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // What a connection keeps for its life, times the sessions the daemon
  // follows: no retry state (callers retry themselves) and no channelz
  // records (nothing serves them).
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  args.SetInt(GRPC_ARG_ENABLE_CHANNELZ, 0);
  return grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
}

std::string AbsoluteSocketPath(std::string_view socket_path) {
  std::string path(socket_path);
  if (path.empty() || path[0] != '/') {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) path = paths::Join({cwd.string(), path});
  }
  return path;
}

std::string SocketTarget(std::string_view socket_path) {
  // gRPC reads the target as a URI and decodes it: a literal "%41" would
  // name another file, and "?" or "#" would cut the path short.
  return "unix://" + strfmt::PercentEncodePath(AbsoluteSocketPath(socket_path));
}

std::shared_ptr<grpc::Channel> ConnectSocket(std::string_view socket_path) {
  return Connect(SocketTarget(socket_path));
}

}  // namespace corvane::rpc
