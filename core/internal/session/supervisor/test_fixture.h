// Package-internal test support: a supervisor over a real store, bus and
// run folder in a temporary folder, with real orvik-session hosts, and a
// direct line to a host's control socket.
#ifndef CORVANE_SESSION_SUPERVISOR_TEST_FIXTURE_H_
#define CORVANE_SESSION_SUPERVISOR_TEST_FIXTURE_H_

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/bootid/bootid.h"
#include "core/internal/ctx/timer_service.h"
#include "core/internal/loop/task_loop.h"
#include "core/internal/notify/bus.h"
#include "core/internal/proc/child.h"
#include "core/internal/rpc/client.h"
#include "core/internal/session/supervisor/supervisor.h"
#include "core/internal/store/test_store.h"
#include "core/internal/testsupport/run.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"
#include "core/internal/unixsock/private_dir.h"
#include "corvane/session/v1/control.grpc.pb.h"
#include "corvane/v1/session.pb.h"

namespace corvane::session::supervisor::testing {

// The id of the one workspace row SetUp inserts. Server and Row both use it, so the sessions they
// describe refer to a workspace the store knows.
inline constexpr char kWorkspace[] = "wsaaaaaaaaaa";

// lstat does not follow links, so a dangling symlink still exists here. Any lstat failure, not
// just a missing file, reads as absent.
inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// SetUp builds what a supervisor needs but no supervisor: sup_ is null until a test calls Start,
// and MustCreate, Get, WaitStatus and Drop use it unchecked. Tests may change the result of
// NewConfig before passing it to Start.
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(unixsock::EnsurePrivateDir(dir_ / "run").ok());
    dir_.Mkdir("ws");
    auto st = store::Store::Open(ctx_, dir_ / "corvane.db", log::Logger());
    ASSERT_TRUE(st.ok()) << st.error();
    store_.emplace(std::move(*st));
    // The project goes in before the workspace, because the workspace row names its id.
    ASSERT_TRUE(store_->Projects().CreateProject(ctx_, store::testing::NewProject("pjaaaaaaaaaa", "p", dir_ / "ws")).ok());
    store::Workspace ws = store::testing::NewWorkspace(kWorkspace, "pjaaaaaaaaaa");
    ws.Path = dir_ / "ws";
    ASSERT_TRUE(store_->Workspaces().CreateWorkspace(ctx_, ws).ok());
    bus_ = std::make_unique<events::Bus>(nullptr, events::kRingSize, log::Logger());
    ASSERT_TRUE(timers_.Start().ok());
    auto tasks = loop::TaskLoop::Start(2);
    ASSERT_TRUE(tasks.ok()) << tasks.error();
    tasks_ = std::move(*tasks);
    notifications_ = std::make_unique<notify::Store>(notify::BusOptions(*bus_, timers_));
  }

  // Hosts are processes of their own that outlive Shutdown, so the sessions are killed while the
  // supervisor can still do it.
  void TearDown() override {
    if (sup_) {
      auto all = sup_->List(ctx_, "", true);
      if (all.ok()) {
        for (const corvane::v1::Session& s : *all) (void)sup_->Kill(ctx_, s.id(), /*force=*/true, /*close_after=*/true);
      }
      sup_->Shutdown();
    }
    // Hosts from StartHost are killed by pid, whether or not a supervisor ever took them over. The
    // result of kill is ignored, so one that has already ended does no harm.
    for (pid_t pid : strays_) kill(pid, SIGKILL);
  }

  std::string RunFile(const std::string& name) { return dir_ / ("run/" + name); }

  Config NewConfig() {
    Config c;
    c.Paths.Run = dir_ / "run";
    c.Paths.Attachments = dir_ / "attachments";
    // These are raw pointers into the fixture, so a supervisor made from this config must not
    // outlive the members they point to.
    c.Store = &*store_;
    c.Bus = bus_.get();
    c.Notifications = notifications_.get();
    c.SessionBin = ORVIK_SESSION_BIN;
    c.Log = log::Logger();
    c.Tasks = tasks_.get();
    // Sessions get this short fixed environment instead of the test runner's own, with HOME inside
    // the temporary folder.
    c.SessionEnv = [this](const ctx::Context&, const std::string& id, const store::Workspace&) {
      return errs::Result<shellenv::Env>(
          shellenv::Env{"PATH=/usr/bin:/bin", "HOME=" + dir_.path(), "TERM=xterm-256color", "ORVIK_SESSION=" + id});
    };
    return c;
  }

  Supervisor& Start(Config c) {
    // The old supervisor is destroyed before the new one opens the same store and run folder, so
    // Drop followed by Start plays a daemon restart.
    sup_.reset();
    auto s = Supervisor::New(std::move(c));
    EXPECT_TRUE(s.ok()) << s.error();
    sup_ = std::move(*s);
    return *sup_;
  }
  Supervisor& Start() { return Start(NewConfig()); }

  // Ends the supervisor as a killed daemon would leave things: the hosts
  // run on.
  void Drop() {
    sup_->Shutdown();
    // With sup_ null, TearDown skips its kills. Sessions made before Drop are ended there only if
    // the test starts a supervisor again.
    sup_.reset();
  }

  CreateRequest Server(std::vector<std::string> command) {
    return CreateRequest{.WorkspaceID = kWorkspace, .Role = "server", .Command = std::move(command)};
  }

  // A failure is recorded without ending the test, since ASSERT cannot be used in a function that
  // returns a value. The caller then goes on with an empty session.
  corvane::v1::Session MustCreate(const CreateRequest& req) {
    auto s = sup_->Create(ctx_, req);
    EXPECT_TRUE(s.ok()) << s.error();
    return s.ok() ? *s : corvane::v1::Session();
  }

  corvane::v1::Session Get(const std::string& id) {
    auto s = sup_->Get(ctx_, id);
    EXPECT_TRUE(s.ok()) << s.error();
    return s.ok() ? *s : corvane::v1::Session();
  }

  ::testing::AssertionResult WaitStatus(const std::string& id, corvane::v1::SessionStatus status) {
    return testsupport::WaitUntil("session status " + corvane::v1::SessionStatus_Name(status), [&] {
      // A failed Get only means not yet, so errors before the deadline do not fail the wait.
      auto s = sup_->Get(ctx_, id);
      return s.ok() && s->status() == status;
    }, std::chrono::seconds(20));
  }

  // Info straight from the host of id, without the supervisor.
  std::optional<session::v1::InfoResponse> HostInfo(const std::string& id) {
    auto stub = session::v1::SessionControlService::NewStub(rpc::ConnectSocket(RunFile(id + ".ctl")));
    grpc::ClientContext call;
    // A host that hangs costs five seconds, not the whole test run. Every call error, this
    // deadline included, comes back as nullopt.
    call.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    session::v1::InfoResponse resp;
    if (!stub->Info(&call, session::v1::InfoRequest(), &resp).ok()) return std::nullopt;
    return resp;
  }

  // Runs orvik-session for id the way the supervisor does, with labels,
  // and remembers its pid to kill it at the end.
  void StartHost(const std::string& id, const std::vector<std::string>& labels,
                 const std::vector<std::string>& command) {
    proc::Command cmd;
    cmd.args = {ORVIK_SESSION_BIN, "-id", id, "-run-dir", dir_ / "run", "-cwd", dir_ / "ws"};
    for (const std::string& l : labels) {
      // Each label gets its own flag: labels a and b become -label a -label b.
      cmd.args.push_back("-label");
      cmd.args.push_back(l);
    }
    // Ends the host's own options, so that flags in command go to the command.
    cmd.args.push_back("--");
    cmd.args.insert(cmd.args.end(), command.begin(), command.end());
    cmd.env = {"PATH=/usr/bin:/bin", "HOME=" + dir_.path(), "TERM=xterm-256color"};
    proc::Outcome r = testsupport::RunProgram(cmd);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The launched program has already exited with 0 while the host runs on, so the pid to kill
    // must come from the host itself.
    auto info = HostInfo(id);
    ASSERT_TRUE(info.has_value());
    strays_.push_back(info->pid());
  }

  // A row as the supervisor writes it, without a host.
  store::Session Row(const std::string& id, const std::string& role, const std::string& status) {
    // Only builds the row; the test inserts it. Boot id and login session are the current ones, so
    // the row looks written during this boot.
    store::Session row = store::testing::NewSession(id, kWorkspace, role);
    row.Status = status;
    auto boot = bootid::Current();
    EXPECT_TRUE(boot.ok());
    row.BootID = boot.ok() ? *boot : "";
    row.LoginSession = bootid::LoginSession();
    return row;
  }

  // Members are destroyed from the bottom up: the supervisor goes first, then the tasks,
  // notifications, timers, bus and store it was given pointers to, and the folder under them near
  // the end. Keep that order when adding one.
  ctx::Context ctx_ = ctx::Background();
  testsupport::TempDir dir_;
  std::optional<store::Store> store_;
  std::unique_ptr<events::Bus> bus_;
  ctx::TimerService timers_;
  std::unique_ptr<notify::Store> notifications_;
  std::unique_ptr<loop::TaskLoop> tasks_;  // stops after sup_
  std::unique_ptr<Supervisor> sup_;
  std::vector<pid_t> strays_;
};

}  // namespace corvane::session::supervisor::testing

#endif  // CORVANE_SESSION_SUPERVISOR_TEST_FIXTURE_H_
