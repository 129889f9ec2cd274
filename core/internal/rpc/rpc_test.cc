#include <grpcpp/grpcpp.h>
#include <grpcpp/support/server_interceptor.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "core/internal/rpc/client.h"
#include "core/internal/rpc/server.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/listener.h"
#include "corvane/v1/system.base.h"

namespace corvane::rpc {
namespace {

using namespace std::chrono_literals;

// Answers Hello with the number of the caller's connection.
class SystemImpl : public v1::UnimplementedSystemServiceServer {
 public:
  explicit SystemImpl(const Server* server) : server_(server) {}

  grpc::ServerUnaryReactor* Hello(grpc::CallbackServerContext* ctx, const v1::HelloRequest* req,
                                  v1::HelloResponse* resp) override {
    resp->set_daemon_version(std::to_string(server_->Connection(*ctx)));
    resp->set_host_id(std::to_string(req->client_name().size()));
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }

 private:
  const Server* server_;
};

// Counts the calls it is asked to intercept.
class CountingFactory : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit CountingFactory(std::atomic<int>* calls) : calls_(calls) {}
  grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo*) override {
    (*calls_)++;
    return nullptr;  // nothing to do within the call
  }

 private:
  std::atomic<int>* calls_;
};

class RpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ + "/orvikd.sock";
  }

  // Starts server on a fresh socket with service registered.
  void Start(Server& server, grpc::Service* service) {
    auto l = unixsock::Listen(path_);
    ASSERT_TRUE(l.ok()) << l.error();
    server.RegisterService(service);
    errs::Error err = server.Start(unixsock::PeerListener(std::move(*l), log::Logger()));
    ASSERT_TRUE(err.ok()) << err;
  }

  // Hello on channel: the connection number the handler saw.
  static std::string Hello(const std::shared_ptr<grpc::Channel>& channel, std::string name = "orvik") {
    auto stub = v1::SystemService::NewStub(channel);
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    v1::HelloRequest req;
    req.set_client_name(std::move(name));
    v1::HelloResponse resp;
    grpc::Status status = stub->Hello(&ctx, req, &resp);
    if (!status.ok()) return "error " + std::to_string(status.error_code()) + ": " + status.error_message();
    return resp.daemon_version();
  }

  testsupport::TempDir tmp_;
  std::string dir_ = tmp_.path();
  std::string path_;
};

TEST_F(RpcTest, CallsCarryTheirConnectionNumber) {
  Server server;
  SystemImpl system(&server);
  std::atomic<int> intercepted{0};
  server.AddInterceptor(std::make_unique<CountingFactory>(&intercepted));
  Start(server, &system);

  auto first = Connect("unix://" + path_);
  auto second = ConnectSocket(path_);
  EXPECT_EQ(Hello(first), "1");
  EXPECT_EQ(Hello(second), "2");
  EXPECT_EQ(Hello(first), "1");
  EXPECT_EQ(Hello(second), "2");
  EXPECT_EQ(intercepted, 4);

  // A later connection gets a new number even when gRPC hands it a
  // descriptor number that an ended connection had.
  first.reset();
  auto third = ConnectSocket(path_);
  EXPECT_EQ(Hello(third), "3");
  EXPECT_EQ(Hello(second), "2");

  // Methods left to the base answer with their own text.
  auto stub = v1::SystemService::NewStub(second);
  grpc::ClientContext ctx;
  v1::StatusResponse resp;
  grpc::Status status = stub->Status(&ctx, v1::StatusRequest(), &resp);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(status.error_message(), "method Status not implemented");
  server.Stop(1s);
}

TEST_F(RpcTest, ConnectionIsKnownOnlyToTheServerThatAcceptedIt) {
  Server other;
  v1::UnimplementedSystemServiceServer unimplemented;
  other.RegisterService(&unimplemented);
  auto other_listener = unixsock::Listen(dir_ + "/other.sock");
  ASSERT_TRUE(other_listener.ok()) << other_listener.error();
  ASSERT_TRUE(other.Start(unixsock::PeerListener(std::move(*other_listener), log::Logger())).ok());
  auto to_other = ConnectSocket(dir_ + "/other.sock");
  grpc::ClientContext ctx;
  v1::StatusResponse resp;
  // Opens a connection on the other server, so its table is not empty.
  ASSERT_EQ(v1::SystemService::NewStub(to_other)->Status(&ctx, v1::StatusRequest(), &resp).error_code(),
            grpc::StatusCode::UNIMPLEMENTED);

  Server server;
  SystemImpl asks_other(&other);
  Start(server, &asks_other);
  EXPECT_EQ(Hello(ConnectSocket(path_)), "0");
}

TEST_F(RpcTest, ReceiveLimit) {
  const std::string big(5 << 20, 'x');  // over gRPC's default 4 MiB
  {
    Server server;
    SystemImpl system(&server);
    server.SetMaxReceiveMessageSize(20971520);
    Start(server, &system);
    auto resp = Hello(ConnectSocket(path_), big);
    EXPECT_EQ(resp, "1");
  }
  Server server;
  SystemImpl system(&server);
  Start(server, &system);  // the stale socket of the first server is replaced
  EXPECT_EQ(Hello(ConnectSocket(path_), big).rfind("error 8: ", 0), 0u);  // RESOURCE_EXHAUSTED
}

TEST_F(RpcTest, StopRefusesNewClientsAndFreesThePath) {
  Server server;
  SystemImpl system(&server);
  Start(server, &system);
  auto channel = ConnectSocket(path_);
  ASSERT_EQ(Hello(channel), "1");
  server.Stop(1s);
  server.Stop(1s);  // once is enough

  EXPECT_EQ(Hello(ConnectSocket(path_)).rfind("error 14: ", 0), 0u);  // UNAVAILABLE
  auto next = unixsock::Listen(path_);
  EXPECT_TRUE(next.ok()) << next.error();
  EXPECT_FALSE(server.Start(unixsock::PeerListener()).ok());
}

TEST_F(RpcTest, CountsOpenConnectionsAndReportsTheirEnd) {
  Server server;
  SystemImpl system(&server);
  std::mutex mu;
  std::condition_variable reported;
  std::vector<uint64_t> closed;
  server.OnConnectionClosed([&](uint64_t number) {
    std::lock_guard lock(mu);
    closed.push_back(number);
    reported.notify_all();
  });
  // The count goes down before the end is reported.
  auto wait_closed = [&](size_t n) {
    std::unique_lock lock(mu);
    return reported.wait_for(lock, 10s, [&] { return closed.size() >= n; });
  };
  ConnectionState before = server.Connections();
  EXPECT_EQ(before.open, 0);
  Start(server, &system);

  auto first = ConnectSocket(path_);
  auto second = ConnectSocket(path_);
  ASSERT_EQ(Hello(first), "1");
  ASSERT_EQ(Hello(second), "2");
  ConnectionState two = server.Connections();
  EXPECT_EQ(two.open, 2);
  EXPECT_GT(two.last_change, before.last_change);

  // The client going away ends the connection.
  first.reset();
  ASSERT_TRUE(wait_closed(1)) << "the end of the first connection was not reported";
  EXPECT_EQ(server.Connections().open, 1);
  EXPECT_GT(server.Connections().last_change, two.last_change);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(closed, std::vector<uint64_t>{1});
  }
  EXPECT_EQ(Hello(second), "2");

  // So does the server closing it.
  server.Stop(1s);
  ASSERT_TRUE(wait_closed(2)) << "the end of the second connection was not reported";
  EXPECT_EQ(server.Connections().open, 0);
  std::lock_guard lock(mu);
  EXPECT_EQ(closed, (std::vector<uint64_t>{1, 2}));
}

TEST(RpcClient, SocketTarget) {
  EXPECT_EQ(SocketTarget("/home/u/.orvik/run/orvikd.sock"), "unix:///home/u/.orvik/run/orvikd.sock");
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(SocketTarget("run/x.sock"), "unix://" + (cwd == "/" ? "" : cwd) + "/run/x.sock");
}

}  // namespace
}  // namespace corvane::rpc
