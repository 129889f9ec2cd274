// DaemonConnection: the client's one kind of link to orvikd.
//
// One gRPC channel over plaintext HTTP/2 on the daemon's Unix socket, one
// stub per service of corvane.v1 (all multiplexed on that channel), and the
// Hello handshake. The event stream makes a fresh connection for every
// attempt and hands the live one out for the application's other calls.
//
// Created, used and closed on the main thread. Calls go out through gRPC's
// callback API and their completions are posted back to the main thread
// (unary_call.h, subscription.h); no thread of ours is involved.
//
//   auto conn = DaemonConnection::Open(socket, AppVersion());
//   conn->Hello(std::chrono::seconds(5), this, [](grpc::Status s, v1::HelloResponse r) { ... });
//   conn->Close();
//
// The channel uses gRPC's defaults: no keepalive, back-off, size limit or
// service configuration of our own. It connects lazily: a daemon that does
// not listen shows up as the failure of the first call.
#ifndef CORVANE_ORVIKCLIENT_DAEMON_CONNECTION_H_
#define CORVANE_ORVIKCLIENT_DAEMON_CONNECTION_H_

#include <grpcpp/channel.h>

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/OrvikClient/Sources/call_registry.h"
#include "corvane/v1/event.grpc.pb.h"
#include "corvane/v1/forge.grpc.pb.h"
#include "corvane/v1/notification.grpc.pb.h"
#include "corvane/v1/project.grpc.pb.h"
#include "corvane/v1/session.grpc.pb.h"
#include "corvane/v1/system.grpc.pb.h"
#include "corvane/v1/usage.grpc.pb.h"
#include "corvane/v1/workspace.grpc.pb.h"

namespace corvane::orvikclient {

class DaemonConnection {
 public:
  // A connection to the socket at socket_path (an absolute path, taken
  // literally) that announces client_version in Hello. Never waits for the
  // daemon. Null only when gRPC refuses to
  // create the channel.
  static std::shared_ptr<DaemonConnection> Open(const std::string& socket_path, std::string client_version);

  // Closes (see Close).
  ~DaemonConnection();
  DaemonConnection(const DaemonConnection&) = delete;
  DaemonConnection& operator=(const DaemonConnection&) = delete;

  // Hello with client name "Corvane", the client version and protocol 1.10,
  // within timeout. done runs on the main thread with gRPC's status and the
  // daemon's reply as sent (nothing in it is checked), unless receiver is
  // gone by then. A daemon of another protocol major answers
  // FAILED_PRECONDITION; that is a failure like any other.
  void Hello(std::chrono::milliseconds timeout, QObject* receiver,
             std::function<void(const grpc::Status&, corvane::v1::HelloResponse)> done);

  // Cancels every call in flight and refuses new ones (they fail with
  // CANCELLED "connection closed"); a running subscription ends. The channel
  // itself goes with the last reference. Idempotent.
  void Close();
  bool closed() const { return calls_->closed(); }

  // The stubs, for calls that callers make themselves through CallUnary and
  // Subscription, which register them with calls() so that Close cancels
  // them.
  corvane::v1::SystemService::Stub& system() { return *system_; }
  corvane::v1::ProjectService::Stub& projects() { return *projects_; }
  corvane::v1::WorkspaceService::Stub& workspaces() { return *workspaces_; }
  corvane::v1::SessionService::Stub& sessions() { return *sessions_; }
  corvane::v1::EventService::Stub& events() { return *events_; }
  corvane::v1::NotificationService::Stub& notifications() { return *notifications_; }
  corvane::v1::ForgeService::Stub& forge() { return *forge_; }
  corvane::v1::UsageService::Stub& usage() { return *usage_; }

  const std::shared_ptr<CallRegistry>& calls() const { return calls_; }
  const std::shared_ptr<grpc::Channel>& channel() const { return channel_; }
  const std::string& client_version() const { return client_version_; }

 private:
  DaemonConnection(std::shared_ptr<grpc::Channel> channel, std::string client_version);

  std::shared_ptr<grpc::Channel> channel_;
  std::string client_version_;
  std::shared_ptr<CallRegistry> calls_ = std::make_shared<CallRegistry>();
  std::unique_ptr<corvane::v1::SystemService::Stub> system_;
  std::unique_ptr<corvane::v1::ProjectService::Stub> projects_;
  std::unique_ptr<corvane::v1::WorkspaceService::Stub> workspaces_;
  std::unique_ptr<corvane::v1::SessionService::Stub> sessions_;
  std::unique_ptr<corvane::v1::EventService::Stub> events_;
  std::unique_ptr<corvane::v1::NotificationService::Stub> notifications_;
  std::unique_ptr<corvane::v1::ForgeService::Stub> forge_;
  std::unique_ptr<corvane::v1::UsageService::Stub> usage_;
};

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_DAEMON_CONNECTION_H_
