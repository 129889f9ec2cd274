/*
 * Drives a running session host through its .ctl socket with a real gRPC client, so that the
 * transport, the calls and the status texts are checked together. Each test builds a Served, which
 * starts a host on a command and opens a stub on its socket. Commands that begin with "read x"
 * stand still until SendInput gives them a line, which lets a test act first, say to open its
 * Watch stream. Exits are waited for by asking Info again and again, since they reach the host's
 * state some time after the child has ended.
 */
#include "core/internal/session/host/control_server.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/internal/session/host/test_host.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"
#include "corvane/session/v1/control.grpc.pb.h"

namespace corvane::session::host {
namespace {

using Stub = v1::SessionControlService::Stub;

// A host serving its control socket, and a gRPC client of it.
class Served {
 public:
  // The transport is made in the setup function because ControlServer needs the Host it serves;
  // the host then owns it.
  Served(const testsupport::TempDir& dir, std::vector<std::string> command)
      : run_(TestConfig(dir, std::move(command)),
             [](Host& h) { h.SetControlTransport(std::make_unique<ControlServer>(h, log::Logger())); }) {
    // Host::Init builds this path from the run directory, the session id and ".ctl", so the id
    // here must be the one in TestConfig.
    ctl_ = dir / "run/abcdefghijk2.ctl";
    // Creating the channel does not connect yet; the first call does.
    stub_ = v1::SessionControlService::NewStub(
        grpc::CreateChannel("unix:" + ctl_, grpc::InsecureChannelCredentials()));
  }

  RunningHost& run() { return run_; }
  Stub& stub() { return *stub_; }
  const std::string& ctl() const { return ctl_; }

  // A failed call fails the test but still returns the response, so a caller that polls can go on.
  v1::InfoResponse Info() {
    grpc::ClientContext ctx;
    v1::InfoResponse resp;
    grpc::Status st = stub_->Info(&ctx, v1::InfoRequest(), &resp);
    EXPECT_TRUE(st.ok()) << st.error_message();
    return resp;
  }
  grpc::Status Signal(int signo) {
    grpc::ClientContext ctx;
    v1::SignalRequest req;
    req.set_signal(signo);
    v1::SignalResponse resp;
    return stub_->Signal(&ctx, req, &resp);
  }
  grpc::Status Release() {
    grpc::ClientContext ctx;
    v1::ReleaseResponse resp;
    return stub_->Release(&ctx, v1::ReleaseRequest(), &resp);
  }
  grpc::Status SendInput(std::string data) {
    grpc::ClientContext ctx;
    v1::SendInputRequest req;
    req.set_data(std::move(data));
    v1::SendInputResponse resp;
    return stub_->SendInput(&ctx, req, &resp);
  }
  // Waits for Info to report the exit; its code.
  int32_t ExitCode() {
    // Declared outside the lambda, so that the code returned comes from the same answer that ended
    // the wait.
    v1::InfoResponse info;
    EXPECT_TRUE(testsupport::WaitUntil("the session reports its exit", [&] {
      info = Info();
      return info.state() == v1::STATE_EXITED;
    }));
    return info.exit_code();
  }

 private:
  RunningHost run_;
  std::string ctl_;
  std::unique_ptr<Stub> stub_;
};

TEST(ControlServer, InfoHasLiveFields) {
  testsupport::TempDir dir;
  Served s(dir, {"/bin/sh"});
  ASSERT_FALSE(s.run().start_error()) << s.run().start_error().message();
  v1::InfoResponse info;
  // The foreground program is looked up live, and the shell may not have taken the terminal yet
  // when the first answer is built.
  ASSERT_TRUE(testsupport::WaitUntil("the shell leads the terminal", [&] {
    info = s.Info();
    return info.foreground_program() == "sh";
  }));
  EXPECT_EQ(info.id(), "abcdefghijk2");
  EXPECT_EQ(info.state(), v1::STATE_RUNNING);
  // The host runs inside the test process, so its pid is the test's own.
  EXPECT_EQ(info.pid(), getpid());
  EXPECT_GT(info.child_pid(), 0);
  // The child leads its own process group, which Host::Signal relies on when it signals the
  // negated pid.
  EXPECT_EQ(info.foreground_pgid(), info.child_pid());
  // The live directory has its symlinks resolved, so the temporary path is resolved too before the
  // two are compared.
  EXPECT_EQ(info.current_cwd(), std::filesystem::canonical(dir.path()).string());
  EXPECT_EQ(info.cols(), 80u);
  EXPECT_EQ(info.stream_version(), 1u);
  EXPECT_EQ(info.session_version(), "v0.1.0");
}

TEST(ControlServer, WatchGetsInfoThenEventsAndEndsAtRelease) {
  testsupport::TempDir dir;
  // The first \007 ends the title sequence; only the second one rings the bell.
  Served s(dir, {"/bin/sh", "-c", "read x; printf '\\033]2;hello\\007\\007'; exit 5"});
  grpc::ClientContext ctx;
  auto reader = s.stub().Watch(&ctx, v1::WatchRequest());
  v1::WatchResponse msg;
  // Reading the first message before any input is sent makes sure that the watch is in place, so
  // no later event can be missed.
  ASSERT_TRUE(reader->Read(&msg));
  ASSERT_TRUE(msg.has_info());
  EXPECT_EQ(msg.info().state(), v1::STATE_RUNNING);
  EXPECT_TRUE(msg.has_time());

  // Refused while the command runs.
  grpc::Status st = s.Release();
  EXPECT_EQ(st.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(st.error_message(), "child is still running");

  ASSERT_TRUE(s.SendInput("go\n").ok());
  std::vector<std::string> seen;
  while (reader->Read(&msg)) {
    if (msg.has_title()) seen.push_back("title " + msg.title().title());
    if (msg.has_bell()) seen.push_back("bell");
    if (msg.has_exited()) {
      seen.push_back("exited " + std::to_string(msg.exited().code()));
      break;
    }
  }
  // Title and bell come from one write; the terminal may report them in either order.
  ASSERT_EQ(seen.size(), 3u) << testing::PrintToString(seen);
  // Only the first two entries are sorted. The exit has to be third already, as the host parses
  // all remaining output before it reports the exit.
  std::sort(seen.begin(), seen.begin() + 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"bell", "title hello", "exited 5"}));

  { grpc::Status rs = s.Release(); EXPECT_TRUE(rs.ok()) << rs.error_code() << " " << rs.error_message(); }
  // A release after the exit lets the host finish, which ends the stream with OK rather than with
  // an error.
  EXPECT_FALSE(reader->Read(&msg));
  st = reader->Finish();
  EXPECT_TRUE(st.ok()) << st.error_code() << " " << st.error_message();
  ASSERT_TRUE(s.run().WaitFinished());
  EXPECT_FALSE(s.run().run_error()) << s.run().run_error().message();
  // Host::Shutdown removes these files, so they are looked for only after WaitFinished.
  for (const char* suffix : {".io", ".ctl", ".lock"}) {
    EXPECT_FALSE(std::filesystem::exists(dir / ("run/abcdefghijk2" + std::string(suffix)))) << suffix;
  }
}

TEST(ControlServer, StopEndsWatchAfterQueuedEvents) {
  testsupport::TempDir dir;
  // The long sleep keeps the shell alive, so that the exit seen below can only come from Stop.
  Served s(dir, {"/bin/sh", "-c", "read x; printf '\\007'; sleep 100"});
  grpc::ClientContext ctx;
  auto reader = s.stub().Watch(&ctx, v1::WatchRequest());
  v1::WatchResponse msg;
  ASSERT_TRUE(reader->Read(&msg));
  ASSERT_TRUE(s.SendInput("go\n").ok());
  ASSERT_TRUE(reader->Read(&msg));
  EXPECT_TRUE(msg.has_bell());
  // Host works on its own loop, so Stop is posted there instead of being called from the test's
  // thread.
  s.run().host().loop().Post([h = &s.run().host()] { h->Stop(); });
  std::vector<int32_t> exits;
  while (reader->Read(&msg)) {
    if (msg.has_exited()) exits.push_back(msg.exited().code());
  }
  grpc::Status st = reader->Finish();
  EXPECT_TRUE(st.ok()) << st.error_code() << " " << st.error_message();
  // The exit must arrive exactly once and before the clean end; its code is left open.
  ASSERT_EQ(exits.size(), 1u);
  ASSERT_TRUE(s.run().WaitFinished());
  EXPECT_FALSE(std::filesystem::exists(s.ctl()));
}

TEST(ControlServer, SignalChecksNumberAndKills) {
  testsupport::TempDir dir;
  Served s(dir, {"/bin/sleep", "100"});
  // 0 and 32 lie just outside the accepted numbers, which run from 1 to 31.
  for (int signo : {0, 32, -1}) {
    grpc::Status st = s.Signal(signo);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << signo;
    EXPECT_EQ(st.error_message(), "invalid signal " + std::to_string(signo));
  }
  ASSERT_TRUE(s.Signal(SIGKILL).ok());
  // A child killed by a signal reports 128 plus its number: 128 + 9 = 137.
  EXPECT_EQ(s.ExitCode(), 137);
  grpc::Status st = s.Signal(SIGTERM);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(st.error_message(), "host: child has exited");
}

TEST(ControlServer, SendInput) {
  testsupport::TempDir dir;
  Served s(dir, {"/bin/sh", "-c", "read x; exit $x"});
  // One byte over the limit. None of it may reach the shell, or x would not be exactly 7 below.
  grpc::Status st = s.SendInput(std::string(65537, 'a'));
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(st.error_message(), "input of 65537 bytes exceeds 65536");
  // Empty input is accepted and adds nothing; the shell's read goes on waiting.
  EXPECT_TRUE(s.SendInput("").ok());
  ASSERT_TRUE(s.SendInput("7\n").ok());
  EXPECT_EQ(s.ExitCode(), 7);
  st = s.SendInput("x");
  EXPECT_EQ(st.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(st.error_message(), "host: child has exited");
}

TEST(ControlServer, ExitCodeReported) {
  testsupport::TempDir dir;
  Served s(dir, {"/bin/sh", "-c", "exit 3"});
  EXPECT_EQ(s.ExitCode(), 3);
  // ExitCode has already waited for the exit; a release before it would be refused.
  EXPECT_TRUE(s.Release().ok());
  ASSERT_TRUE(s.run().WaitFinished());
}

}  // namespace
}  // namespace corvane::session::host
