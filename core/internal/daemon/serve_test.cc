/*
 * Runs a real RPC server on a socket in a temporary folder with a handler that blocks until its
 * call's context ends, so the tests decide when a call finishes. They cover the three ways that
 * matter here: the cut-off at the end of StopServer's grace period, a cancel by the client, and a
 * wait for a busy worker. The tests wait for the first handler to begin before they act, and reset
 * rpc_server before the server it points to is destroyed.
 */
#include "core/internal/daemon/serve.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/internal/daemon/call.h"
#include "core/internal/daemon/test_server.h"
#include "core/internal/rpc/client.h"
#include "core/internal/sync/worker_pool.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"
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
      // Only the first call fulfils the promise: a second set_value would throw, and the worker
      // test runs this handler twice.
      if (calls_.fetch_add(1) == 0) entered_.set_value();
      c.ctx.Wait();
      return c.ctx.Err();
    });
  }

  // The first call's handler has begun.
  std::future<void> Entered() { return entered_.get_future(); }
  // The handlers begun so far.
  int Calls() const { return calls_.load(); }

 private:
  Server& s_;
  std::promise<void> entered_;
  std::atomic<int> calls_{0};
};

TEST(StopServer, CutsOffWhatStillRunsAfterTheGracePeriod) {
  TestServer t;
  testsupport::TempDir tmp;
  const std::string& dir = tmp.path();
  auto logger = log::Logger::Open(dir + "/log");
  ASSERT_TRUE(logger.ok());

  // Declared before the server, so that the handler object is still there until the server has
  // been destroyed.
  Stuck stuck(t.s);
  std::future<void> entered = stuck.Entered();
  grpc::Status status;
  {
    rpc::Server server(log::Logger{});
    server.RegisterService(&stuck);
    server.AddInterceptor(CallInterceptor(t.s));
    t.s.rpc_server = &server;
    auto l = unixsock::Listen(dir + "/orvikd.sock");
    ASSERT_TRUE(l.ok()) << l.error();
    ASSERT_TRUE(server.Start(unixsock::PeerListener(std::move(*l), log::Logger())).ok());

    std::thread client([&] {
      grpc::ClientContext c;
      c.set_wait_for_ready(true);
      v1::HelloResponse resp;
      status = v1::SystemService::NewStub(rpc::ConnectSocket(dir + "/orvikd.sock"))
                   ->Hello(&c, v1::HelloRequest(), &resp);
    });
    // Without a handler already running, the stop could end at once and the grace period would
    // never run out.
    ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(t.s.active.load(), 1);

    // Takes about kStopGrace (5 s): the handler ignores the graceful phase and returns only when
    // the hard stop ends its context.
    StopServer(server, *logger, t.timers());  // returns only once the handler has
    t.s.rpc_server = nullptr;
    client.join();
  }
  EXPECT_FALSE(status.ok());
  // A call lowers active before it leaves inflight, so after this wait the count can be read once,
  // without polling.
  t.s.inflight.Wait();
  EXPECT_EQ(t.s.active.load(), 0);

  std::string text = testsupport::ReadFile(dir + "/log");
  EXPECT_NE(text.find(R"("level":"WARN","msg":"calls still running after the grace period, stopping them")"),
            std::string::npos)
      << text;
}

// Hello that waits until its call ends, on a server of its own.
class StuckServer {
 public:
  explicit StuckServer(Server& s) : stuck_(s) {
    server_.RegisterService(&stuck_);
    server_.AddInterceptor(CallInterceptor(s));
    s.rpc_server = &server_;
    auto l = unixsock::Listen(tmp_.path() + "/orvikd.sock");
    EXPECT_TRUE(l.ok()) << l.error();
    EXPECT_TRUE(server_.Start(unixsock::PeerListener(std::move(*l), log::Logger())).ok());
    stub_ = v1::SystemService::NewStub(rpc::ConnectSocket(tmp_.path() + "/orvikd.sock"));
  }

  std::future<void> Entered() { return stuck_.Entered(); }
  int Calls() const { return stuck_.Calls(); }

  // A Hello of its own, on a thread of its own; the status once it ends.
  std::future<grpc::Status> Call(grpc::ClientContext* c) {
    c->set_wait_for_ready(true);
    c->set_deadline(std::chrono::system_clock::now() + 60s);
    // The thread uses the caller's context through a bare pointer, so c must outlive the returned
    // future, whose destructor waits for the thread.
    return std::async(std::launch::async, [this, c] {
      v1::HelloResponse resp;
      return stub_->Hello(c, v1::HelloRequest(), &resp);
    });
  }

  rpc::Server& server() { return server_; }

 private:
  testsupport::TempDir tmp_;
  Stuck stuck_;
  // Declared after stuck_ and so destroyed before it, since its calls run on that handler.
  rpc::Server server_{log::Logger{}};
  std::unique_ptr<v1::SystemService::Stub> stub_;
};

TEST(Handle, TheClientsCancelEndsTheCallsContextAtOnce) {
  TestServer t;
  StuckServer server(t.s);
  std::future<void> entered = server.Entered();
  grpc::ClientContext c;
  std::future<grpc::Status> status = server.Call(&c);
  ASSERT_EQ(entered.wait_for(30s), std::future_status::ready);
  c.TryCancel();
  // The handler returns only once its context has ended.
  ASSERT_EQ(status.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(status.get().error_code(), grpc::StatusCode::CANCELLED);
  // The client can have its status before the server is done with the call, so the count is
  // polled; reaching 0 shows that the blocked handler really returned.
  ASSERT_TRUE(testsupport::WaitUntil("the call has ended", [&] { return t.s.active.load() == 0; }));
  server.server().Stop(0s);
  t.s.rpc_server = nullptr;
}

TEST(Handle, CallsWaitForABusyWorkerUpToTheBound) {
  TestServer t;
  // One thread and one waiting place: the first call takes the thread, the second the place, and
  // the third is refused.
  sync::WorkerPool one(1, 1);
  ASSERT_TRUE(one.Start().ok());
  t.s.workers = &one;
  {
    StuckServer server(t.s);
    std::future<void> entered = server.Entered();
    grpc::ClientContext first, queued, refused;
    std::future<grpc::Status> first_status = server.Call(&first);
    ASSERT_EQ(entered.wait_for(30s), std::future_status::ready);
    std::future<grpc::Status> queued_status = server.Call(&queued);
    // A queued call counts as active although its handler has not begun, so active is 2 here while
    // Calls() stays 1.
    ASSERT_TRUE(testsupport::WaitUntil("the second call is in", [&] { return t.s.active.load() == 2; }));

    grpc::Status status = server.Call(&refused).get();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_EQ(status.error_message(), kBusy);

    // The first ends; the queued one runs in its place.
    EXPECT_EQ(server.Calls(), 1);
    // Frees the only worker, which then takes the queued call and raises Calls() from 1 to 2.
    first.TryCancel();
    EXPECT_EQ(first_status.get().error_code(), grpc::StatusCode::CANCELLED);
    ASSERT_TRUE(testsupport::WaitUntil("the queued call runs", [&] { return server.Calls() == 2; }));
    queued.TryCancel();
    EXPECT_EQ(queued_status.get().error_code(), grpc::StatusCode::CANCELLED);
    server.server().Stop(0s);
    t.s.rpc_server = nullptr;
  }
  t.s.workers = nullptr;
}

}  // namespace
}  // namespace corvane::daemon
