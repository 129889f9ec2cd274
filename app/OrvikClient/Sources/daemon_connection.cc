#include "app/OrvikClient/Sources/daemon_connection.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <mutex>

#include "app/OrvikClient/Sources/orvik_protocol.h"
#include "app/OrvikClient/Sources/unary_call.h"
#include "core/internal/strfmt/ascii.h"

namespace corvane::orvikclient {

namespace v1 = corvane::v1;

namespace {

// gRPC 1.51 gives the process's channels one shared completion queue for
// callbacks and shuts it down when the last channel goes; a channel made
// soon after can meet that queue half shut down, and gRPC's threads free it
// twice. Reconnecting does exactly that, so one channel that has made a
// callback call lives as long as the process and keeps the queue.
void KeepCallbackQueue() {
  static std::once_flag once;
  std::call_once(once, [] {
    static auto* keeper = new std::shared_ptr<grpc::Channel>(
        grpc::CreateChannel("unix:///nonexistent/corvane-keeper.sock", grpc::InsecureChannelCredentials()));
    auto stub = v1::SystemService::NewStub(*keeper);
    auto* ctx = new grpc::ClientContext;
    ctx->set_deadline(std::chrono::system_clock::now());
    auto* req = new v1::HelloRequest;
    auto* resp = new v1::HelloResponse;
    stub->async()->Hello(ctx, req, resp, [ctx, req, resp](grpc::Status) {
      delete ctx;
      delete req;
      delete resp;
    });
  });
}

// "unix://" and the path with each "/"-separated part percent-encoded:
// gRPC reads the target as a URI and decodes it, so a literal "%41" would
// name another file and "?" or "#" would cut it short.
std::string SocketTarget(const std::string& socket_path) {
  return "unix://" + strfmt::PercentEncodePath(socket_path);
}

}  // namespace

std::shared_ptr<DaemonConnection> DaemonConnection::Open(const std::string& socket_path, std::string client_version) {
  KeepCallbackQueue();
  // "unix:" with an absolute path and no authority.
  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateChannel(SocketTarget(socket_path), grpc::InsecureChannelCredentials());
  if (channel == nullptr) return nullptr;
  return std::shared_ptr<DaemonConnection>(new DaemonConnection(std::move(channel), std::move(client_version)));
}

DaemonConnection::DaemonConnection(std::shared_ptr<grpc::Channel> channel, std::string client_version)
    : channel_(std::move(channel)),
      client_version_(std::move(client_version)),
      system_(v1::SystemService::NewStub(channel_)),
      projects_(v1::ProjectService::NewStub(channel_)),
      workspaces_(v1::WorkspaceService::NewStub(channel_)),
      sessions_(v1::SessionService::NewStub(channel_)),
      events_(v1::EventService::NewStub(channel_)),
      notifications_(v1::NotificationService::NewStub(channel_)),
      forge_(v1::ForgeService::NewStub(channel_)),
      usage_(v1::UsageService::NewStub(channel_)) {}

DaemonConnection::~DaemonConnection() { Close(); }

void DaemonConnection::Hello(std::chrono::milliseconds timeout, QObject* receiver,
                             std::function<void(const grpc::Status&, v1::HelloResponse)> done) {
  v1::HelloRequest request;
  request.set_client_name("Corvane");
  request.set_client_version(client_version_);
  request.set_protocol_major(orvik_protocol::kMajor);
  request.set_protocol_minor(orvik_protocol::kMinor);
  v1::SystemService::Stub* stub = system_.get();
  CallUnary<v1::HelloRequest, v1::HelloResponse>(
      *this, std::move(request), timeout, receiver,
      [stub](grpc::ClientContext* ctx, const v1::HelloRequest* req, v1::HelloResponse* resp,
             std::function<void(grpc::Status)> on_done) { stub->async()->Hello(ctx, req, resp, std::move(on_done)); },
      std::move(done));
}

void DaemonConnection::Close() { calls_->Close(); }

}  // namespace corvane::orvikclient
