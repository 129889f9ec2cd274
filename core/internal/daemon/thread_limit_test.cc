// The daemon at the user's thread limit, served in a child process of the
// test: it keeps answering, and never aborts; a thread it cannot start is an
// error of its start.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/internal/daemon/serve.h"
#include "core/internal/daemon/test_server.h"
#include "core/internal/proc/child.h"
#include "core/internal/rpc/client.h"
#include "core/internal/rpc/dial.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/thread_limit.h"
#include "core/internal/testsupport/wait.h"
#include "corvane/v1/event.grpc.pb.h"
#include "corvane/v1/system.grpc.pb.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;

// Exit codes of the child.
constexpr int kServeFailed = 3;
constexpr int kSetUpFailed = 4;

// What the child serves from, in its environment.
constexpr char kChildDir[] = "ORVIK_THREAD_LIMIT_DIR";
constexpr char kChildLimitFirst[] = "ORVIK_THREAD_LIMIT_FIRST";
// The gate and ready pipes, in the child.
constexpr int kGateFd = 3;
constexpr int kReadyFd = 4;

// The daemon's services on a socket in dir, served by Serve in a child
// process. The limit is reached when the test writes to the gate (or at
// once, with limit_first), before Serve in that case.
//
// The child is this test program started afresh for ThreadLimitChild.Serves,
// not a fork: a fork of a process that has run other tests copies their
// threads' locks and gRPC's state without the threads behind them, and the
// child then hangs now and then.
class Child {
 public:
  Child(const std::string& dir, bool limit_first) {
    int gate[2], ready[2];
    EXPECT_EQ(pipe2(gate, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
    proc::Command cmd;
    cmd.args = {"/proc/self/exe", "--gtest_filter=ThreadLimitChild.Serves"};
    std::vector<std::string> env;
    // Without the runner's own settings (a report file, sharding).
    for (char** e = ::environ; *e != nullptr; e++) {
      if (std::string_view(*e).substr(0, 6) != "GTEST_") env.emplace_back(*e);
    }
    env.push_back(std::string(kChildDir) + "=" + dir);
    env.push_back(std::string(kChildLimitFirst) + "=" + (limit_first ? "1" : "0"));
    cmd.env = env;
    cmd.capture_stdout = false;
    cmd.capture_stderr = false;
    cmd.output_fd = 2;
    cmd.extra_fds = {{kGateFd, gate[0]}, {kReadyFd, ready[1]}};
    auto started = proc::Child::Start(cmd);
    EXPECT_TRUE(started.ok()) << started.error();
    if (started.ok()) {
      child_.emplace(std::move(*started));
      pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, child_->pid(), 0));
    }
    close(gate[0]);
    close(ready[1]);
    gate_ = gate[1];
    ready_ = ready[0];
  }

  ~Child() {
    close(gate_);
    close(ready_);
    if (pidfd_ >= 0) close(pidfd_);
  }

  // Has the child reach the limit; true once it has.
  bool ReachLimit() {
    char c = 'x';
    if (write(gate_, &c, 1) != 1) return false;
    return read(ready_, &c, 1) == 1 && c == 'L';
  }

  bool Running() const {
    pollfd p{pidfd_, POLLIN, 0};
    return pidfd_ >= 0 && poll(&p, 1, 0) == 0;
  }

  // The child's exit status; -1 when it did not end within limit or was
  // killed by a signal.
  int Wait(std::chrono::milliseconds limit = 60s) {
    if (!child_) return -1;
    pollfd p{pidfd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) != 1) return -1;
    return child_->Wait(ctx::Background()).exit_code;
  }

  [[noreturn]] static void Serve(const std::string& dir, bool limit_first, int gate, int ready) {
    // Capabilities are per thread: dropped before the first.
    if (!testsupport::PrepareThreadLimit()) _exit(kSetUpFailed);
    TestServer t;
    t.s.paths.Run = dir;
    auto [stopping, cancel_stopping] = ctx::WithCancel(ctx::Background());
    auto [daemon, cancel_daemon] = ctx::WithCancel(ctx::Background());
    t.s.stopping = stopping;
    if (limit_first) {
      if (!testsupport::ReachThreadLimit()) _exit(kSetUpFailed);
      errs::Error err = daemon::Serve(ctx::Background(), t.s, clock::Duration(0), t.timers(), t.requests, cancel_stopping,
                                      cancel_daemon);
      _exit(err && err.message().find("serve: start worker thread") == 0 ? kServeFailed : 1);
    }
    std::thread limiter([gate, ready] {
      char c;
      if (read(gate, &c, 1) != 1) return;
      c = testsupport::ReachThreadLimit() ? 'L' : 'E';
      if (write(ready, &c, 1) != 1) _exit(kSetUpFailed);
    });
    errs::Error err =
        daemon::Serve(ctx::Background(), t.s, clock::Duration(0), t.timers(), t.requests, cancel_stopping, cancel_daemon);
    limiter.join();
    _exit(err ? 1 : 0);
  }

 private:
  std::optional<proc::Child> child_;  // killed and reaped when it goes
  int pidfd_ = -1;
  int gate_ = -1;
  int ready_ = -1;
};

// The child's side; run only by Child, in a process of its own.
TEST(ThreadLimitChild, Serves) {
  const char* dir = getenv(kChildDir);
  const char* first = getenv(kChildLimitFirst);
  if (dir == nullptr || first == nullptr) GTEST_SKIP() << "run by the ThreadLimit tests in a child process";
  Child::Serve(dir, std::string(first) == "1", kGateFd, kReadyFd);
}

// Through connection attempts that time out on a loaded machine.
void Patient(grpc::ClientContext& c) {
  c.set_deadline(std::chrono::system_clock::now() + 30s);
  c.set_wait_for_ready(true);
}

grpc::Status Hello(const std::shared_ptr<grpc::Channel>& channel) {
  grpc::ClientContext c;
  Patient(c);
  v1::HelloRequest req;
  req.set_protocol_major(rpc::kProtocolMajor);
  v1::HelloResponse resp;
  return v1::SystemService::NewStub(channel)->Hello(&c, req, &resp);
}

// An open Subscribe stream that has received its snapshot.
struct Stream {
  grpc::ClientContext c;
  std::unique_ptr<grpc::ClientReader<v1::Event>> reader;
};

bool Open(const std::shared_ptr<grpc::Channel>& channel, std::vector<std::unique_ptr<Stream>>& streams) {
  auto s = std::make_unique<Stream>();
  // Open for the rest of the test; a stream that never gets its snapshot
  // fails it rather than hang it.
  s->c.set_deadline(std::chrono::system_clock::now() + 90s);
  s->c.set_wait_for_ready(true);
  s->reader = v1::EventService::NewStub(channel)->Subscribe(&s->c, v1::SubscribeRequest());
  v1::Event first;
  if (!s->reader->Read(&first) || !first.has_snapshot()) return false;
  streams.push_back(std::move(s));
  return true;
}

TEST(ThreadLimit, TheDaemonAnswersAtTheLimitAndNeverAborts) {
  testsupport::TempDir tmp;
  const std::string socket = tmp.path() + "/orvikd.sock";
  Child child(tmp.path(), /*limit_first=*/false);
  // A fresh start of this large test program takes a while on a loaded machine.
  ASSERT_TRUE(testsupport::WaitUntil("the daemon listens", [&] { return std::filesystem::exists(socket); }, 120s));

  // The connection is made before the limit: the child's real user changes
  // with it, and the peer check would refuse a new one.
  auto channel = rpc::ConnectSocket(socket);
  grpc::Status hello = Hello(channel);
  ASSERT_TRUE(hello.ok()) << hello.error_code() << " " << hello.error_message();
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < 5; i++) ASSERT_TRUE(Open(channel, streams));

  ASSERT_TRUE(child.ReachLimit());
  for (int i = 0; i < 20; i++) {
    grpc::Status status = Hello(channel);
    ASSERT_TRUE(status.ok()) << status.error_code() << " " << status.error_message();
  }
  for (int i = 0; i < 5; i++) ASSERT_TRUE(Open(channel, streams));
  {
    grpc::ClientContext c;
    Patient(c);
    v1::UpdateSettingRequest req;
    req.set_key("terminal_theme");
    req.set_value("false");
    v1::UpdateSettingResponse resp;
    ASSERT_TRUE(v1::SystemService::NewStub(channel)->UpdateSetting(&c, req, &resp).ok());
  }
  for (auto& s : streams) {
    v1::Event event;
    ASSERT_TRUE(s->reader->Read(&event));
    EXPECT_TRUE(event.has_settings_changed());
  }
  ASSERT_TRUE(Hello(channel).ok());
  EXPECT_TRUE(child.Running());
}

TEST(ThreadLimit, AWorkerThatCannotStartIsAnErrorOfTheStart) {
  testsupport::TempDir tmp;
  Child child(tmp.path(), /*limit_first=*/true);
  EXPECT_EQ(child.Wait(), kServeFailed);
}

}  // namespace
}  // namespace corvane::daemon
