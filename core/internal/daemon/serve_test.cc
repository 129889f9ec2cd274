#include "core/internal/daemon/serve.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <future>

#include "core/internal/daemon/frame.h"
#include "core/internal/daemon/test_server.h"
#include "core/internal/rpc/client.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/listener.h"
#include "corvane/v1/system.base.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;

// Hello waits until its call is cut off.
class Stuck : public v1::UnimplementedSystemServiceServer {
 public:
  explicit Stuck(Server& s) : s_(s) {}

  grpc::ServerUnaryReactor* Hello(grpc::CallbackServerContext* g, const v1::HelloRequest*,
                                  v1::HelloResponse*) override {
    return Handle(s_, g, "/corvane.v1.SystemService/Hello", [this](const Call& c) {
      entered_.set_value();
      c.ctx.Wait();
      return c.ctx.Err();
    });
  }

  std::future<void> Entered() { return entered_.get_future(); }

 private:
  Server& s_;
  std::promise<void> entered_;
};

TEST(StopServer, CutsOffWhatStillRunsAfterTheGracePeriod) {
  TestServer t;
  testsupport::TempDir tmp;
  const std::string& dir = tmp.path();
  auto logger = log::Logger::Open(dir + "/log");
  ASSERT_TRUE(logger.ok());

  Stuck stuck(t.s);
  std::future<void> entered = stuck.Entered();
  grpc::Status status;
  {
    rpc::Server server(log::Logger{});
    server.RegisterService(&stuck);
    server.AddInterceptor(CallInterceptor(t.s));
    t.s.rpcServer = &server;
    auto l = unixsock::Listen(dir + "/orvikd.sock");
    ASSERT_TRUE(l.ok()) << l.error();
    ASSERT_TRUE(server.Start(unixsock::PeerListener(std::move(*l), log::Logger())).ok());

    std::thread client([&] {
      grpc::ClientContext c;
      v1::HelloResponse resp;
      status = v1::SystemService::NewStub(rpc::ConnectSocket(dir + "/orvikd.sock"))
                   ->Hello(&c, v1::HelloRequest(), &resp);
    });
    ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(t.s.active.load(), 1);

    StopServer(server, *logger);  // returns only once the handler has
    t.s.rpcServer = nullptr;
    client.join();
  }
  EXPECT_FALSE(status.ok());
  t.s.inflight.Wait();
  EXPECT_EQ(t.s.active.load(), 0);

  std::string text = testsupport::ReadFile(dir + "/log");
  EXPECT_NE(text.find(R"("level":"WARN","msg":"calls still running after the grace period, stopping them")"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace corvane::daemon
