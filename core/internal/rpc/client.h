// Client connections to a gRPC server on a Unix socket.
//
//   auto channel = rpc::ConnectSocket(paths.DaemonSocket());
//   auto stub = corvane::v1::SystemService::NewStub(channel);
//
// Nothing is dialled until the first call. Each connection is the caller's
// own (never shared with another Connect to the same socket), and after a
// failure it tries again within a second at most: callers keep their own
// retry loops and deadlines, so gRPC's long default back-off (up to two
// minutes) would only hide a server that came back.
#ifndef CORVANE_RPC_CLIENT_H_
#define CORVANE_RPC_CLIENT_H_

#include <memory>
#include <string>
#include <string_view>

namespace grpc {
class Channel;
}  // namespace grpc

namespace corvane::rpc {

// A plain-text connection to target, such as "unix:///home/u/.orvik/run/orvikd.sock".
std::shared_ptr<grpc::Channel> Connect(const std::string& target);

// The socket's path made absolute against the current folder when relative.
std::string AbsoluteSocketPath(std::string_view socket_path);

// "unix://" followed by the socket's absolute path, each part of it
// percent-encoded, since gRPC decodes the target as a URI.
std::string SocketTarget(std::string_view socket_path);

// Connect(SocketTarget(socket_path)).
std::shared_ptr<grpc::Channel> ConnectSocket(std::string_view socket_path);

}  // namespace corvane::rpc

#endif  // CORVANE_RPC_CLIENT_H_
