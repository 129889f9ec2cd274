#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>
#include <grpcpp/support/server_interceptor.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "core/internal/rpc/client.h"
#include "core/internal/rpc/server.h"
#include "core/internal/sys/fd.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"
#include "core/internal/unixsock/listener.h"
#include "corvane/v1/system.base.h"

namespace corvane::rpc {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// A plain client connection to path that has sent sent.
sys::Fd RawClient(const std::string& path, std::string_view sent) {
  sys::Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (!s || connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return sys::Fd();
  if (!sent.empty() && write(s.get(), sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) return sys::Fd();
  return s;
}

// True once the server has closed conn: it reads end of file within 10 s,
// after whatever the server sent.
bool ClosedByServer(int conn) {
  char buf[256];
  for (;;) {
    pollfd p{conn, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    ssize_t n = read(conn, buf, sizeof buf);
    if (n <= 0) return n == 0 || errno == ECONNRESET;
  }
}

// A channel that waits for a loaded machine: the product's gives the
// connection attempt only 100 ms.
std::shared_ptr<grpc::Channel> PatientChannel(const std::string& path) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 10000);
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel(SocketTarget(path), grpc::InsecureChannelCredentials(), args);
}

// The descriptors this process holds.
int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n++;
  return n;
}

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

// gRPC decodes the target's path: a folder whose name reads as an escape,
// a query or a fragment is still the one dialled.
TEST_F(RpcTest, SocketPathsWithURICharactersAreDialled) {
  std::filesystem::create_directory(dir_ + "/a b%41?#");
  path_ = dir_ + "/a b%41?#/orvikd.sock";
  Server server;
  SystemImpl system(&server);
  Start(server, &system);
  EXPECT_EQ(Hello(ConnectSocket(path_)), "1");
  server.Stop(1s);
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

TEST_F(RpcTest, EveryEndIsSeenWhoeverCloses) {
  Server server;
  SystemImpl system(&server);
  Start(server, &system);

  // Clients that leave.
  std::vector<std::shared_ptr<grpc::Channel>> channels;
  for (int i = 0; i < 50; i++) {
    channels.push_back(ConnectSocket(path_));
    ASSERT_EQ(Hello(channels.back()), std::to_string(i + 1));
  }
  EXPECT_EQ(server.Connections().open, 50);
  channels.clear();
  EXPECT_TRUE(testsupport::WaitUntil("no connection open", [&] { return server.Connections().open == 0; }));

  // Connections gRPC closes itself, on a client that breaks the protocol
  // (the first frame must be SETTINGS) and keeps its end open.
  std::string bad(kPreface);
  bad.append(9, '\0');
  std::vector<sys::Fd> raw;
  for (int i = 0; i < 50; i++) {
    raw.push_back(RawClient(path_, bad));
    ASSERT_TRUE(raw.back());
  }
  for (const sys::Fd& conn : raw) ASSERT_TRUE(ClosedByServer(conn.get()));
  EXPECT_TRUE(testsupport::WaitUntil("no connection open", [&] { return server.Connections().open == 0; }))
      << server.Connections().open;
  EXPECT_EQ(Hello(ConnectSocket(path_)), "101");
}

TEST_F(RpcTest, HandshakeIsBounded) {
  Server server;
  SystemImpl system(&server);
  server.SetHandshakeTimeout(300ms);
  Start(server, &system);

  sys::Fd half = RawClient(path_, kPreface.substr(0, 10));
  sys::Fd silent = RawClient(path_, "");
  sys::Fd full = RawClient(path_, kPreface);
  sys::Fd http1 = RawClient(path_, "GET / HTTP/1.1\r\n");
  ASSERT_TRUE(half && silent && full && http1);
  EXPECT_TRUE(ClosedByServer(http1.get()));
  EXPECT_TRUE(ClosedByServer(half.get()));
  EXPECT_TRUE(ClosedByServer(silent.get()));
  EXPECT_TRUE(testsupport::WaitUntil("one connection open", [&] { return server.Connections().open == 1; }));
  // The complete one went to gRPC, which answers with its settings and
  // keeps it.
  pollfd p{full.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char buf[64];
  EXPECT_GT(read(full.get(), buf, sizeof buf), 0);
  EXPECT_EQ(server.Connections().open, 1);
}

TEST_F(RpcTest, OneDescriptorPerConnection) {
  Server server;
  SystemImpl system(&server);
  Start(server, &system);
  // gRPC sets up its own descriptors with the first connection.
  auto first = ConnectSocket(path_);
  ASSERT_EQ(Hello(first), "1");

  constexpr int kConns = 50;
  const int before = OpenDescriptors();
  std::vector<sys::Fd> raw;
  for (int i = 0; i < kConns; i++) {
    raw.push_back(RawClient(path_, kPreface));
    ASSERT_TRUE(raw.back());
  }
  ASSERT_TRUE(testsupport::WaitUntil("all open", [&] { return server.Connections().open == kConns + 1; }));
  // The client's end and the server's.
  EXPECT_LE(OpenDescriptors() - before, 2 * kConns + 2);
}

// Sets the soft RLIMIT_NOFILE for a test and puts it back.
class FileLimit {
 public:
  explicit FileLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~FileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

TEST_F(RpcTest, IdleConnectionsDoNotStarveTheProcess) {
  FileLimit files(400);
  ASSERT_TRUE(files.ok());
  constexpr int kLimit = 200;
  ASSERT_EQ(ConnectionLimit(400), kLimit);

  std::mutex mu;
  std::vector<std::string> lines;
  log::Logger logger([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  Server server(logger);
  SystemImpl system(&server);
  Start(server, &system);
  auto mine = PatientChannel(path_);
  ASSERT_EQ(Hello(mine), "1");

  // Another process, with descriptors of its own, opens idle connections
  // well past the limit and holds them until told to go.
  constexpr int kIdle = 300;
  int control[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(control[0]);
    rlimit enough{2048, 2048};
    setrlimit(RLIMIT_NOFILE, &enough);
    int opened = 0;
    for (int i = 0; i < kIdle; i++) {
      int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path_.data(), path_.size());
      if (s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) break;
      if (write(s, kPreface.data(), kPreface.size()) != static_cast<ssize_t>(kPreface.size())) break;
      opened++;
    }
    char c = opened == kIdle ? 'y' : 'n';
    if (write(control[1], &c, 1) != 1) _exit(1);
    (void)read(control[1], &c, 1);  // until the parent closes its end
    _exit(0);
  }
  close(control[1]);
  sys::Fd to_child(control[0]);
  char c = 0;
  ASSERT_EQ(read(to_child.get(), &c, 1), 1);
  EXPECT_EQ(c, 'y');

  // Hundreds of connections take a while on a loaded machine.
  ASSERT_TRUE(testsupport::WaitUntil(
      "the limit reached", [&] { return server.Connections().open == kLimit; }, 60s))
      << server.Connections().open;
  // The user's open connection is served, and the process opens files.
  EXPECT_EQ(Hello(mine), "1");
  sys::Fd file(open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(file);
  EXPECT_LT(OpenDescriptors(), 400 - 150);
  // The refusal is logged after the connection over the limit is counted.
  auto refusals = [&] {
    std::lock_guard lock(mu);
    int n = 0;
    for (const std::string& line : lines) {
      if (line.find("refusing connection") != std::string::npos) n++;
    }
    return n;
  };
  EXPECT_TRUE(testsupport::WaitUntil("the refusal logged", [&] { return refusals() >= 1; }, 60s));
  EXPECT_EQ(refusals(), 1);

  // Once they go, new connections come in again.
  to_child.reset();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(testsupport::WaitUntil(
      "the idle ones gone", [&] { return server.Connections().open == 1; }, 60s));
  auto later = PatientChannel(path_);
  std::string answer = Hello(later);
  EXPECT_NE(answer.rfind("error", 0), 0u) << answer;
  EXPECT_EQ(server.Connections().open, 2) << answer;
}

TEST(RpcServer, ConnectionLimit) {
  struct Case {
    uint64_t nofile;
    int limit;
  };
  for (const Case& c : std::vector<Case>{{1024, 768}, {512, 256}, {300, 150}, {1, 1}, {0, 1},
                                         {524288, 524032}, {RLIM_INFINITY, (1 << 30) - 256}}) {
    EXPECT_EQ(ConnectionLimit(c.nofile), c.limit) << c.nofile;
  }
}

TEST(RpcClient, SocketTarget) {
  EXPECT_EQ(SocketTarget("/home/u/.orvik/run/orvikd.sock"), "unix:///home/u/.orvik/run/orvikd.sock");
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(SocketTarget("run/x.sock"), "unix://" + (cwd == "/" ? "" : cwd) + "/run/x.sock");
}

}  // namespace
}  // namespace corvane::rpc
