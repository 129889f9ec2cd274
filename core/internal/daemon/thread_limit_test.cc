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
#include <string>
#include <thread>
#include <vector>

#include "core/internal/daemon/serve.h"
#include "core/internal/daemon/test_server.h"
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

// The daemon's services on a socket in dir, served by Serve in a child
// process. The limit is reached when the test writes to the gate (or at
// once, with limit_first), before Serve in that case.
class Child {
 public:
  Child(const std::string& dir, bool limit_first) {
    int gate[2], ready[2];
    EXPECT_EQ(pipe2(gate, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) Serve(dir, limit_first, gate[0], ready[1]);
    close(gate[0]);
    close(ready[1]);
    gate_ = gate[1];
    ready_ = ready[0];
  }

  ~Child() {
    close(gate_);
    close(ready_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Has the child reach the limit; true once it has.
  bool ReachLimit() {
    char c = 'x';
    if (write(gate_, &c, 1) != 1) return false;
    return read(ready_, &c, 1) == 1 && c == 'L';
  }

  bool Running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }

  // The child's exit status; -1 when it did not end within limit or was
  // killed by a signal.
  int Wait(std::chrono::milliseconds limit = 60s) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (fd < 0) return -1;
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(limit.count()));
    close(fd);
    if (n != 1) return -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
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

  pid_t pid_ = -1;
  int gate_ = -1;
  int ready_ = -1;
};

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
  ASSERT_TRUE(testsupport::WaitUntil("the daemon listens", [&] { return std::filesystem::exists(socket); }, 30s));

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
