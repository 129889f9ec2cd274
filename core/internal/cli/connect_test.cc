// Connect against a daemon in this process that a command starts on
// demand: the wait for it to answer is limited, the command's own calls
// are not.
#include "core/internal/cli/connect.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/internal/cli/test_call_deadlines.h"
#include "core/internal/cli/test_dev_paths.h"
#include "core/internal/h2rpc/stub.h"
#include "core/internal/paths/paths.h"
#include "core/internal/rpc/server.h"
#include "core/internal/sync/deferred.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/listener.h"
#include "corvane/v1/system.base.h"

namespace corvane::cli {
namespace {

// Runs Connect against an rpc::Server in this process and checks which calls carry a deadline.
// Answering gives fixed replies to Hello and Status. The first Dial finds no socket, so Connect
// goes on to StartDaemon, where replaced StartOps open the socket and start the server in place of
// systemd. Connect then repeats the handshake and sends the extra Status call after it, while an
// interceptor records both for the checks at the end.
class Answering : public v1::UnimplementedSystemServiceServer {
 public:
  grpc::ServerUnaryReactor* Hello(grpc::CallbackServerContext* ctx, const v1::HelloRequest*,
                                  v1::HelloResponse* resp) override {
    resp->set_daemon_version("1.2.3");
    resp->set_protocol_major(1);
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    // resp has to be filled before Finish, which completes the call and hands the answer over.
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
  grpc::ServerUnaryReactor* Status(grpc::CallbackServerContext* ctx, const v1::StatusRequest*,
                                   v1::StatusResponse* resp) override {
    resp->set_pid(42);
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

TEST(ConnectTest, CallsSentWithTheHandshakeOfAStartedDaemonHaveNoDeadline) {
  testsupport::TempDir home;
  auto p = testing::DevPaths(home);
  ASSERT_TRUE(p.ok()) << p.error();

  // The "user unit" starts the daemon: a server in this process.
  Answering daemon;
  testing::CallDeadlines deadlines;
  rpc::Server server{log::Logger()};
  server.RegisterService(&daemon);
  server.AddInterceptor(deadlines.Interceptor());
  bool started = false;
  StartOps saved = CurrentStartOps();
  // The operations are one static shared by the whole process; the deferred restore also runs when
  // an ASSERT returns early.
  sync::Deferred restore([&] { CurrentStartOps() = saved; });
  // True sends StartDaemon down the unit branch, which returns no child, so Connect has no process
  // to release or stop.
  CurrentStartOps().unitRegistered = [](const ctx::Context&) { return true; };
  CurrentStartOps().unitStart = [&](const ctx::Context&) -> errs::Error {
    auto l = unixsock::Listen(p->DaemonSocket());
    if (!l.ok()) return l.error();
    started = true;
    return server.Start(unixsock::PeerListener(std::move(*l), log::Logger()));
  };

  std::string answer;
  h2rpc::Client::Unary with[] = {{.path = "/corvane.v1.SystemService/Status", .request = "", .response = &answer}};
  // Background has no deadline, so one seen by the interceptor can only come from Connect's own
  // start limit.
  auto conn = Connect(ctx::Background(), "1.2.3", *p, nullptr, with);
  ASSERT_TRUE(conn.ok()) << conn.error();
  EXPECT_TRUE(started);
  v1::StatusResponse status;
  h2rpc::Status s = h2rpc::ParseAnswer(with[0].status, answer, &status);
  EXPECT_TRUE(s.ok()) << s.message;
  EXPECT_EQ(status.pid(), 42);
  // Only the handshake waits within the start's limit.
  EXPECT_EQ(deadlines.WithDeadline(), std::vector<std::string>{"/corvane.v1.SystemService/Hello"});
  EXPECT_EQ(deadlines.Methods().size(), 2u);
  server.Stop(std::chrono::seconds(0));
}

}  // namespace
}  // namespace corvane::cli
