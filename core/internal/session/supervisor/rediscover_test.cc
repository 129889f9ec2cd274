// Rediscovery with real hosts left behind by an earlier supervisor, fake
// hosts where the test must count what the supervisor asks.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/internal/session/supervisor/test_fixture.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/unixsock/listener.h"

namespace corvane::session::supervisor {
namespace {

using testing::Exists;
using testing::kWorkspace;

// A host that answers Info as running and holds Watch streams open; it
// counts the Info calls.
class FakeHost final : public session::v1::SessionControlService::Service {
 public:
  // BuildAndStart returns null when the server cannot start, for example on a socket it cannot
  // bind. The check is an EXPECT because the ASSERT macros return early with a value, which a
  // constructor does not allow.
  explicit FakeHost(const std::string& socket) {
    grpc::ServerBuilder b;
    b.AddListeningPort("unix:" + socket, grpc::InsecureServerCredentials());
    b.RegisterService(this);
    server_ = b.BuildAndStart();
    EXPECT_NE(server_, nullptr);
  }
  ~FakeHost() override {
    {
      // The flag changes under the mutex that Watch waits with. Otherwise a Watch that has just
      // tested the flag but is not yet asleep could miss the notify and hold up Shutdown.
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    // The deadline has already passed, so open calls are cancelled at once. Shutdown still waits
    // for running handlers to return, which is why the Watch handlers are released first.
    server_->Shutdown(std::chrono::system_clock::now());
  }

  int infos() const { return infos_; }

  grpc::Status Info(grpc::ServerContext*, const session::v1::InfoRequest*,
                    session::v1::InfoResponse* resp) override {
    // Handlers run on gRPC's threads while the test reads the count, hence the atomic.
    ++infos_;
    resp->set_state(session::v1::STATE_RUNNING);
    return grpc::Status::OK;
  }
  grpc::Status Watch(grpc::ServerContext*, const session::v1::WatchRequest*,
                     grpc::ServerWriter<session::v1::WatchResponse>* w) override {
    session::v1::WatchResponse first;
    first.mutable_info()->set_state(session::v1::STATE_RUNNING);
    w->Write(first);
    std::unique_lock lock(mu_);
    // The predicate also covers a Watch that arrives after stop_ was set: it returns without
    // sleeping.
    cv_.wait(lock, [&] { return stop_; });
    return grpc::Status::OK;
  }

 private:
  std::atomic<int> infos_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::unique_ptr<grpc::Server> server_;
};

class RediscoverTest : public testing::Fixture {};

TEST_F(RediscoverTest, LiveHostsAreTakenBackUnderWatch) {
  Start();
  corvane::v1::Session a = MustCreate(Server({"sleep", "100"}));
  corvane::v1::Session b = MustCreate(Server({"sleep", "100"}));
  // Both sessions must be idle before the first supervisor is dropped, so that the second one
  // meets settled hosts and not starts in progress.
  ASSERT_TRUE(WaitStatus(a.id(), corvane::v1::SESSION_STATUS_IDLE));
  ASSERT_TRUE(WaitStatus(b.id(), corvane::v1::SESSION_STATUS_IDLE));
  Drop();

  Supervisor& sup = Start();
  auto report = sup.Rediscover(ctx_);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->Resumed, 2);
  EXPECT_EQ(report->Lost + report->Exited + report->Adopted, 0);
  EXPECT_TRUE(report->Foreign.empty());
  EXPECT_EQ(sup.Live(), 2);
  // The watch follows the host again: an exit is recorded.
  auto killed = sup.Kill(ctx_, a.id(), /*force=*/true, /*close_after=*/false);
  ASSERT_TRUE(killed.ok()) << killed.error();
  EXPECT_EQ(killed->status(), corvane::v1::SESSION_STATUS_EXITED);
  // Ending one session must leave the other as it was.
  EXPECT_EQ(Get(b.id()).status(), corvane::v1::SESSION_STATUS_IDLE);
}

TEST_F(RediscoverTest, EachHostIsAskedOnce) {
  store::Session row = Row("abcdefghijk2", "server", "idle");
  ASSERT_TRUE(store_->Sessions().CreateSession(ctx_, row).ok());
  // The socket is named after the row's id, which ties this host to the row. It has to be
  // listening before Rediscover looks for it.
  FakeHost host(RunFile(row.ID + ".ctl"));
  Supervisor& sup = Start();
  auto report = sup.Rediscover(ctx_);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->Resumed, 1);
  // One answer has to serve both the report and the return to the watch; a second Info call would
  // make this 2.
  EXPECT_EQ(host.infos(), 1);
  EXPECT_EQ(sup.Live(), 1);
  // Not ended: the clean-up must not wait for a kill.
  ASSERT_TRUE(store_->Sessions().LoseSession(ctx_, row.ID, "vanished", clock::Now()).ok());
}

TEST_F(RediscoverTest, RowsOfAnEarlierBootAreLostWithoutContactingTheirHosts) {
  store::Session row = Row("abcdefghijk2", "agent", "working");
  row.BootID = "an-earlier-boot";
  ASSERT_TRUE(store_->Sessions().CreateSession(ctx_, row).ok());
  // A bare listener that answers nothing. A connection attempt would stay queued in the kernel
  // until AcceptNow below, so even a brief contact would show.
  auto listener = unixsock::Listen(RunFile(row.ID + ".ctl"));
  ASSERT_TRUE(listener.ok()) << listener.error();

  Supervisor& sup = Start();
  auto report = sup.Rediscover(ctx_);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->Lost, 1);
  EXPECT_EQ(report->Resumed, 0);
  corvane::v1::Session lost = Get(row.ID);
  EXPECT_EQ(lost.status(), corvane::v1::SESSION_STATUS_LOST);
  // RESTART is the reason that RestoreAll looks for, unlike the VANISHED that the next test
  // expects for a row without a host file.
  EXPECT_EQ(lost.end_reason(), corvane::v1::SESSION_END_REASON_RESTART);
  // Nobody connected, and the stale socket file is gone.
  auto conn = listener->AcceptNow();
  ASSERT_TRUE(conn.ok()) << conn.error();
  // An empty connection inside a successful result means that nothing was queued.
  EXPECT_FALSE(*conn);
  EXPECT_FALSE(Exists(RunFile(row.ID + ".ctl")));
  EXPECT_EQ(sup.Live(), 0);
}

TEST_F(RediscoverTest, ExitsAndLossesMeanwhileAreRecorded) {
  Start();
  // The sleep leaves time to create the session and drop the supervisor while the command still
  // runs, so that the exit with code 3 falls into the gap between two supervisors.
  corvane::v1::Session exits = MustCreate(Server({"sh", "-c", "sleep 2; exit 3"}));
  Drop();
  ASSERT_TRUE(testsupport::WaitUntil("the command exits", [&] {
    // HostInfo can come back empty, so it is tested before the state is read.
    auto info = HostInfo(exits.id());
    return info && info->state() == session::v1::STATE_EXITED;
  }, std::chrono::seconds(20)));
  // A live row without any host file, and an old lost row without reason.
  ASSERT_TRUE(store_->Sessions().CreateSession(ctx_, Row("abcdefghijk2", "shell", "idle")).ok());
  store::Session old = Row("abcdefghijk3", "shell", "idle");
  old.CreatedAt = clock::Now();
  ASSERT_TRUE(store_->Sessions().CreateSession(ctx_, old).ok());
  ASSERT_TRUE(store_->Sessions().LoseSession(ctx_, old.ID, "", clock::Now()).ok());

  Supervisor& sup = Start();
  auto report = sup.Rediscover(ctx_);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->Exited, 1);
  // One, although two rows end up lost: the row that was lost before just gains its missing reason
  // and is not counted again.
  EXPECT_EQ(report->Lost, 1);
  EXPECT_EQ(report->Resumed, 0);
  corvane::v1::Session exited = Get(exits.id());
  EXPECT_EQ(exited.status(), corvane::v1::SESSION_STATUS_EXITED);
  // No supervisor saw the exit, so the code has to come from the host, which outlives its command
  // and still answers.
  EXPECT_EQ(exited.exit_code(), 3);
  corvane::v1::Session vanished = Get("abcdefghijk2");
  EXPECT_EQ(vanished.status(), corvane::v1::SESSION_STATUS_LOST);
  EXPECT_EQ(vanished.end_reason(), corvane::v1::SESSION_END_REASON_VANISHED);
  EXPECT_EQ(Get(old.ID).end_reason(), corvane::v1::SESSION_END_REASON_VANISHED);
  EXPECT_EQ(sup.Live(), 0);
}

TEST_F(RediscoverTest, UnrecordedHostsOfKnownWorkspacesAreAdopted) {
  // The workspace label decides the fate of a host without a row: this one names a workspace the
  // store knows, the next one does not.
  StartHost("adoptedaaaa2", {"workspace=" + std::string(kWorkspace), "role=helper"}, {"sleep", "100"});
  StartHost("foreignaaaa2", {"workspace=wsgoneaaaaaa"}, {"sleep", "100"});
  // Leftovers of ids without a row and without a live host.
  testsupport::WriteFile(RunFile("leftoveraaa2.log"), "old output");
  { auto gone = unixsock::Listen(RunFile("deadaaaaaaa2.ctl")); }
  // Closing the listener must leave the socket file in place, or the later check that it was
  // removed would prove nothing.
  ASSERT_TRUE(Exists(RunFile("deadaaaaaaa2.ctl")));
  dir_.Mkdir("attachments/foreignaaaa2");
  dir_.Mkdir("attachments/leftoveraaa2");

  Supervisor& sup = Start();
  auto report = sup.Rediscover(ctx_);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->Adopted, 1);
  EXPECT_EQ(report->Foreign, std::vector<std::string>{"foreignaaaa2"});
  corvane::v1::Session adopted = Get("adoptedaaaa2");
  // The host was labelled "helper", and the adopted row reads as an agent.
  EXPECT_EQ(adopted.role(), corvane::v1::SESSION_ROLE_AGENT);
  EXPECT_EQ(adopted.status(), corvane::v1::SESSION_STATUS_IDLE);
  EXPECT_EQ(adopted.workspace_id(), kWorkspace);
  // The host runs "sleep 100", but the adopted row holds the program alone, without its argument.
  ASSERT_EQ(adopted.command_size(), 1);
  EXPECT_EQ(adopted.command(0), "sleep");
  EXPECT_EQ(sup.Live(), 1);

  EXPECT_FALSE(Exists(RunFile("leftoveraaa2.log")));
  EXPECT_FALSE(Exists(RunFile("deadaaaaaaa2.ctl")));
  // A foreign host is reported and left running, so its socket and attachments have to stay; only
  // ids with neither a row nor a live host are cleared away.
  EXPECT_TRUE(Exists(RunFile("foreignaaaa2.ctl")));
  EXPECT_TRUE(Exists(dir_ / "attachments/foreignaaaa2"));
  EXPECT_FALSE(Exists(dir_ / "attachments/leftoveraaa2"));
}

TEST_F(RediscoverTest, AnInterruptedRestoreIsFinished) {
  store::Session old = Row("oldaaaaaaaa2", "shell", "idle");
  ASSERT_TRUE(store_->Sessions().CreateSession(ctx_, old).ok());
  ASSERT_TRUE(store_->Sessions().LoseSession(ctx_, old.ID, "restart", clock::Now()).ok());
  store::Session next = Row("newaaaaaaaa2", "shell", "idle");
  next.CreatedAt = clock::Now();
  // This leaves the state of a restore that stopped halfway: the replacement has its row and the
  // claim on the old one, but the old row has not been closed.
  ASSERT_TRUE(store_->Sessions().CreateRestoredSession(ctx_, next, old.ID).ok());
  // The replacement is lost as well, which must not keep the old row from being cleaned up.
  ASSERT_TRUE(store_->Sessions().LoseSession(ctx_, next.ID, "vanished", clock::Now()).ok());

  std::vector<std::string> moved;
  Config c = NewConfig();
  c.OnRestore = [&](const ctx::Context&, const std::string&, const std::string& from, const std::string& to) {
    moved.push_back(from + ">" + to);
  };
  Supervisor& sup = Start(c);
  ASSERT_TRUE(sup.Rediscover(ctx_).ok());
  // A single element also shows that the hook ran once for the pair.
  EXPECT_EQ(moved, std::vector<std::string>{"oldaaaaaaaa2>newaaaaaaaa2"});
  EXPECT_TRUE(errs::Is(sup.Get(ctx_, old.ID).error(), store::ErrNotFound));
  EXPECT_TRUE(sup.Get(ctx_, next.ID).ok());
}

}  // namespace
}  // namespace corvane::session::supervisor
