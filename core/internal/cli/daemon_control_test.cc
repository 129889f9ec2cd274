// Restart against a daemon in this process that goes down the way a real
// one can: the restart request and the next handshakes cut off before
// their answers, until the new daemon answers.
#include "core/internal/cli/daemon_control.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>

#include "core/internal/cli/connect.h"
#include "core/internal/cli/test_dev_paths.h"
#include "core/internal/paths/paths.h"
#include "core/internal/rpc/server.h"
#include "core/internal/sync/deferred.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/listener.h"
#include "corvane/v1/system.base.h"

namespace corvane::cli {
namespace {

class GoingDown : public v1::UnimplementedSystemServiceServer {
 public:
  std::atomic<bool> restarted{false};
  std::atomic<int> cut_hellos{0};  // handshakes cut off after the restart

  grpc::ServerUnaryReactor* Hello(grpc::CallbackServerContext* ctx, const v1::HelloRequest*,
                                  v1::HelloResponse* resp) override {
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    if (restarted && cut_hellos.fetch_sub(1) > 0) {
      reactor->Finish(grpc::Status::CANCELLED);
      return reactor;
    }
    resp->set_daemon_version("1.2.3");
    resp->set_protocol_major(1);
    resp->set_epoch(restarted ? "new" : "old");
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }

  grpc::ServerUnaryReactor* Restart(grpc::CallbackServerContext* ctx, const v1::RestartRequest*,
                                    v1::RestartResponse*) override {
    restarted = true;
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    reactor->Finish(grpc::Status::CANCELLED);
    return reactor;
  }
};

TEST(RestartTest, CallsCutOffByTheStoppingDaemonAreWaitedThrough) {
  testsupport::TempDir home;
  auto p = testing::DevPaths(home);
  ASSERT_TRUE(p.ok()) << p.error();

  // Nothing here may reach systemd or start a real daemon.
  StartOps saved = CurrentStartOps();
  sync::Deferred restore([&] { CurrentStartOps() = saved; });
  CurrentStartOps().unitStart = [](const ctx::Context&) { return errs::Error(); };
  CurrentStartOps().executablePath = []() -> errs::Result<std::string> { return errs::New("no daemon in this test"); };
  CurrentStartOps().spawnDetached = [](const std::string&, const paths::Paths&) -> errs::Result<proc::Child> {
    return errs::New("no daemon in this test");
  };

  // Under the user unit, restart waits for the new epoch; detached, for
  // the old daemon to be gone (its lock is free at once here), then
  // connects, and this one answers.
  for (bool unit : {true, false}) {
    SCOPED_TRACE(unit ? "unit" : "detached");
    CurrentStartOps().unitRegistered = [unit](const ctx::Context&) { return unit; };
    GoingDown daemon;
    daemon.cut_hellos = unit ? 2 : 1;
    rpc::Server server{log::Logger()};
    auto l = unixsock::Listen(p->DaemonSocket());
    ASSERT_TRUE(l.ok()) << l.error();
    server.RegisterService(&daemon);
    ASSERT_FALSE(server.Start(unixsock::PeerListener(std::move(*l), log::Logger())));

    EXPECT_FALSE(Restart(ctx::Background(), "1.2.3", "test", *p));
    EXPECT_TRUE(daemon.restarted);
    EXPECT_LT(daemon.cut_hellos, 0) << "returned before a handshake was answered";
    server.Stop(std::chrono::seconds(0));
  }
}

}  // namespace
}  // namespace corvane::cli
