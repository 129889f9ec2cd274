// orvik daemon run as a real process in a home folder of its own.
//
// Tests close their connections before they stop a daemon: gRPC's C++
// client reads an idle connection only every few seconds, so the daemon's
// graceful stop would wait that long for it to take the hint.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/proc/child.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"
#include "core/internal/testsupport/cpu_burners.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/run.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"
#include "corvane/v1/event.grpc.pb.h"
#include "corvane/v1/hook.grpc.pb.h"
#include "corvane/v1/system.grpc.pb.h"
#include "google/rpc/status.pb.h"
#include "grpc/reflection/v1/reflection.grpc.pb.h"
#include "test_home.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace v1 = corvane::v1;
namespace proc = corvane::proc;
namespace testsupport = corvane::testsupport;
using orvik_test::Home;
using testsupport::FileMode;
using testsupport::ReadFile;

std::shared_ptr<grpc::Channel> Connect(const Home& home) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 200);
  return grpc::CreateCustomChannel("unix://" + home.Socket().string(), grpc::InsecureChannelCredentials(), args);
}

// One orvik daemon process, killed and reaped at the end unless it has
// been waited for.
class Daemon {
 public:
  Daemon(const Home& home, std::vector<std::string> args = {}, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), "daemon");
    proc::Command cmd = home.Command(args, env);
    cmd.capture_stdout = false;
    auto child = proc::Child::Start(cmd);
    EXPECT_TRUE(child.ok()) << child.error();
    if (child.ok()) child_.emplace(std::move(*child));
  }

  pid_t pid() const { return child_ ? child_->pid() : -1; }
  void Signal(int signo) const { kill(pid(), signo); }

  // The exit status once the process has ended, waiting up to 20 s; -1 when
  // it did not end normally in time (it is then stopped).
  int Wait() {
    if (!outcome_ && child_) {
      auto [call, cancel] = corvane::ctx::WithTimeout(corvane::ctx::Background(), 20s);
      outcome_ = child_->Wait(call);
      if (corvane::errs::Is(outcome_->error, corvane::ctx::ErrDeadlineExceeded)) outcome_->exit_code = -1;
    }
    return outcome_ ? outcome_->exit_code : -1;
  }

  // Whether the process has not ended yet; looks without reaping it.
  bool Running() const {
    if (outcome_ || !child_) return false;
    siginfo_t info{};
    return waitid(P_PID, child_->pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }

  // What the process wrote to standard error before it was routed away;
  // known once Wait has returned.
  std::string Stderr() const { return outcome_ ? outcome_->err : ""; }

 private:
  std::optional<proc::Child> child_;
  std::optional<proc::Outcome> outcome_;
};

grpc::Status Hello(const std::shared_ptr<grpc::Channel>& channel, uint32_t major, v1::HelloResponse* resp) {
  grpc::ClientContext c;
  c.set_deadline(std::chrono::system_clock::now() + 5s);
  v1::HelloRequest req;
  req.set_client_name("test");
  req.set_protocol_major(major);
  req.set_protocol_minor(10);
  return v1::SystemService::NewStub(channel)->Hello(&c, req, resp);
}

// Waits until the daemon of home answers Hello.
v1::HelloResponse Ready(const Home& home) {
  v1::HelloResponse resp;
  EXPECT_TRUE(testsupport::WaitUntil(
      "the daemon answers Hello", [&] { return Hello(Connect(home), 1, &resp).ok(); }, orvik_test::kDaemonStartLimit));
  return resp;
}

grpc::Status UpdateSetting(const std::shared_ptr<grpc::Channel>& channel, const std::string& key,
                           const std::string& value) {
  grpc::ClientContext c;
  c.set_deadline(std::chrono::system_clock::now() + 10s);
  v1::UpdateSettingRequest req;
  req.set_key(key);
  req.set_value(value);
  v1::UpdateSettingResponse resp;
  return v1::SystemService::NewStub(channel)->UpdateSetting(&c, req, &resp);
}

// An open event stream.
class Subscription {
 public:
  Subscription(const std::shared_ptr<grpc::Channel>& channel, const std::string& epoch = "", uint64_t after = 0) {
    v1::SubscribeRequest req;
    req.set_epoch(epoch);
    req.set_after_seq(after);
    c_.set_deadline(std::chrono::system_clock::now() + 60s);
    stream_ = v1::EventService::NewStub(channel)->Subscribe(&c_, req);
  }

  std::optional<v1::Event> Next() {
    v1::Event event;
    if (!stream_->Read(&event)) return std::nullopt;
    return event;
  }

  void Cancel() { c_.TryCancel(); }

  // Reads what is left and returns the final status.
  grpc::Status Finish() {
    v1::Event ignored;
    while (stream_->Read(&ignored)) {
    }
    return stream_->Finish();
  }

 private:
  grpc::ClientContext c_;
  std::unique_ptr<grpc::ClientReader<v1::Event>> stream_;
};

// A Subscribe call written by hand on a raw HTTP/2 connection, announcing
// a receive window of `window` bytes, and never read from after the
// server's first frames: a client that stopped reading.
int RawSubscribe(const Home& home, uint32_t window) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, home.Socket().c_str(), sizeof(addr.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return -1;
  std::string out = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  auto frame = [&out](uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload) {
    size_t n = payload.size();
    out += {static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n), static_cast<char>(type),
            static_cast<char>(flags), static_cast<char>(stream >> 24), static_cast<char>(stream >> 16),
            static_cast<char>(stream >> 8), static_cast<char>(stream)};
    out += payload;
  };
  // SETTINGS_INITIAL_WINDOW_SIZE.
  frame(4, 0, 0,
        {0, 4, static_cast<char>(window >> 24), static_cast<char>(window >> 16), static_cast<char>(window >> 8),
         static_cast<char>(window)});
  std::string headers;
  for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
           {":method", "POST"},
           {":scheme", "http"},
           {":path", "/corvane.v1.EventService/Subscribe"},
           {":authority", "localhost"},
           {"content-type", "application/grpc"},
           {"te", "trailers"}}) {
    // A literal field without indexing, new name, no Huffman coding.
    headers += '\0';
    headers += static_cast<char>(name.size());
    headers += name;
    headers += static_cast<char>(value.size());
    headers += value;
  }
  frame(1, 0x4, 1, headers);                       // END_HEADERS
  frame(0, 0x1, 1, std::string("\0\0\0\0\0", 5));  // an empty request; END_STREAM
  if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return -1;
  // The server's settings, then their acknowledgement.
  std::this_thread::sleep_for(300ms);
  char buf[4096];
  (void)recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  std::string ack;
  std::swap(out, ack);
  frame(4, 0x1, 0, "");
  (void)write(fd, out.data(), out.size());
  return fd;
}

// SIGTERM stops the daemon within its grace period and a second, whatever
// its subscribers do: a client that announced no receive window, and one
// that reads until it is suspended with SIGSTOP while events pile up.
TEST(Daemon, StopsInTimeWithClientsThatDoNotRead) {
  Home home;
  Daemon daemon(home);
  Ready(home);
  int never_reads = RawSubscribe(home, 0);
  ASSERT_GE(never_reads, 0);
  pid_t reader = fork();
  if (reader == 0) {
    int fd = RawSubscribe(home, 65535);
    char buf[4096];
    while (fd >= 0 && read(fd, buf, sizeof buf) > 0) {
    }
    _exit(0);
  }
  ASSERT_GT(reader, 0);
  std::this_thread::sleep_for(500ms);
  kill(reader, SIGSTOP);
  {
    auto channel = Connect(home);
    for (int i = 0; i < 2000; i++) ASSERT_TRUE(UpdateSetting(channel, "terminal_theme", i % 2 ? "true" : "false").ok());
  }
  auto start = std::chrono::steady_clock::now();
  daemon.Signal(SIGTERM);
  int status = daemon.Wait();
  auto took = std::chrono::steady_clock::now() - start;
  kill(reader, SIGKILL);
  waitpid(reader, nullptr, 0);
  close(never_reads);
  EXPECT_EQ(status, 0) << daemon.Stderr();
  // The grace period is 5 s; the rest is room for the sanitizers on a busy
  // machine (a daemon that waits on such a client never exits at all).
  EXPECT_LT(took, 8s);
}

// The real client of StopsInTimeWithASuspendedGrpcClient, in its
// environment, and the descriptor on which it says it has subscribed.
constexpr char kSubscriberSocket[] = "ORVIK_TEST_SUBSCRIBER_SOCKET";
constexpr int kSubscribedFd = 3;

// Run by StopsInTimeWithASuspendedGrpcClient as a process of its own, so
// that it can be suspended: subscribes with gRPC's own client, says so, and
// reads until the stream ends. A fresh start of this program, not a fork:
// gRPC's state does not survive a fork.
TEST(SubscriberChild, Reads) {
  const char* socket = getenv(kSubscriberSocket);
  if (socket == nullptr) GTEST_SKIP() << "the child of StopsInTimeWithASuspendedGrpcClient";
  Subscription sub(grpc::CreateChannel(std::string("unix://") + socket, grpc::InsecureChannelCredentials()));
  ASSERT_TRUE(sub.Next().has_value());
  ASSERT_EQ(write(kSubscribedFd, "s", 1), 1);
  sub.Finish();
}

// Settings values of about 12 KiB: 50 application ids of 250 bytes, a
// different list for odd and even n, so that each update is a change.
std::string BigIDs(int n) {
  std::string ids;
  for (int i = 0; i < 50; i++) {
    if (i > 0) ids += ",";
    ids += "com.x" + std::to_string(i) + "." + std::string(240, n % 2 ? 'a' : 'b');
  }
  return ids;
}

// The same with gRPC's own client, whose receive windows grow far beyond
// 64 KiB: suspended while large events pile up, it leaves the daemon's
// writes pending on a full socket (and gRPC polling for them in threads of
// its own), on a machine whose every processor is busy. The stop ends
// within its grace period and a second all the same.
TEST(Daemon, StopsInTimeWithASuspendedGrpcClient) {
  Home home;
  Daemon daemon(home);
  Ready(home);
  int subscribed[2];
  ASSERT_EQ(pipe2(subscribed, O_CLOEXEC), 0);
  proc::Command cmd;
  cmd.args = {"/proc/self/exe", "--gtest_filter=SubscriberChild.Reads"};
  std::vector<std::string> env;
  // Without the runner's own settings (a report file, sharding).
  for (char** e = environ; *e != nullptr; e++) {
    if (!std::string_view(*e).starts_with("GTEST_")) env.emplace_back(*e);
  }
  env.push_back(std::string(kSubscriberSocket) + "=" + home.Socket().string());
  cmd.env = env;
  cmd.capture_stdout = false;
  cmd.capture_stderr = false;
  cmd.output_fd = 2;
  cmd.extra_fds = {{kSubscribedFd, subscribed[1]}};
  auto client = proc::Child::Start(cmd);
  close(subscribed[1]);
  ASSERT_TRUE(client.ok()) << client.error();
  pollfd ready{subscribed[0], POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 30000), 1) << "the client did not subscribe";
  char c;
  ASSERT_EQ(read(subscribed[0], &c, 1), 1) << "the client failed to subscribe";
  close(subscribed[0]);
  kill(client->pid(), SIGSTOP);
  corvane::sys::Fd exited(static_cast<int>(syscall(SYS_pidfd_open, daemon.pid(), 0)));
  ASSERT_TRUE(exited);

  testsupport::CpuBurners load;
  {
    auto channel = Connect(home);
    for (int i = 0; i < 400; i++) ASSERT_TRUE(UpdateSetting(channel, "open_in_apps", BigIDs(i)).ok());
  }
  auto start = std::chrono::steady_clock::now();
  daemon.Signal(SIGTERM);
  pollfd gone{exited.get(), POLLIN, 0};
  ASSERT_EQ(corvane::sys::RetryEINTR([&] { return poll(&gone, 1, 20000); }), 1) << "the daemon is still running";
  auto took = std::chrono::steady_clock::now() - start;
  int status = daemon.Wait();
  kill(client->pid(), SIGKILL);
  EXPECT_EQ(status, 0) << daemon.Stderr();
  // The daemon ends itself 300 ms past the grace period; the rest is the
  // exit of a sanitized process of several hundred megabytes on a machine
  // whose every processor is busy, which can take most of a second more.
  // A stop that hangs takes 10 s more.
  RecordProperty("stop_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LT(took, 7s) << ReadFile(home.Log());
  EXPECT_EQ(ReadFile(home.Lock()), "");
}

TEST(Daemon, ServesAndStopsOnSigterm) {
  Home home;
  Daemon daemon(home);
  v1::HelloResponse hello = Ready(home);
  EXPECT_EQ(hello.daemon_version(), "v0.1.0");
  EXPECT_EQ(hello.protocol_major(), 1u);
  EXPECT_EQ(hello.protocol_minor(), 10u);

  EXPECT_EQ(FileMode(home.Run()), 0700u);
  EXPECT_EQ(FileMode(home.dir / ".orvik-dev" / "attachments"), 0700u);
  EXPECT_EQ(FileMode(home.State()), 0700u);
  EXPECT_EQ(ReadFile(home.Lock()), std::to_string(daemon.pid()) + "\n");
  // orvik became the orvikd beside it, in the same process.
  EXPECT_EQ(ReadFile("/proc/" + std::to_string(daemon.pid()) + "/comm"), "orvikd\n");
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(daemon.pid()) + "/exe"),
            fs::path(ORVIK_BIN).parent_path() / "orvikd");
  EXPECT_EQ(fs::symlink_status(home.Socket()).type(), fs::file_type::socket);
  EXPECT_EQ(FileMode(home.Socket()), 0600u);
  EXPECT_EQ(FileMode(home.Log()), 0600u);
  EXPECT_EQ(FileMode(home.State() / "corvane.db"), 0600u);
  EXPECT_EQ(FileMode(home.State() / "events.jsonl"), 0600u);
  EXPECT_EQ(FileMode(home.State() / "host-id"), 0600u);

  {
    grpc::ClientContext c;
    v1::StatusResponse status;
    ASSERT_TRUE(v1::SystemService::NewStub(Connect(home))->Status(&c, v1::StatusRequest(), &status).ok());
    EXPECT_EQ(status.pid(), daemon.pid());
    EXPECT_EQ(status.mode(), "detached");
    EXPECT_EQ(status.channel(), "dev");
    EXPECT_EQ(status.socket(), home.Socket().string());
    EXPECT_EQ(status.log_path(), home.Log().string());
  }
  {
    Subscription sub(Connect(home));
    auto first = sub.Next();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->has_snapshot());
    EXPECT_EQ(first->epoch(), hello.epoch());

    daemon.Signal(SIGTERM);
    grpc::Status end = sub.Finish();
    EXPECT_EQ(end.error_code(), grpc::StatusCode::UNAVAILABLE);
    EXPECT_EQ(end.error_message(), "daemon is shutting down");
  }
  EXPECT_EQ(daemon.Wait(), 0);
  EXPECT_EQ(ReadFile(home.Lock()), "");
  std::string log = ReadFile(home.Log());
  EXPECT_NE(log.find(R"("msg":"orvikd listening")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("msg":"stopping")"), std::string::npos) << log;
  EXPECT_EQ(log.find("calls still running"), std::string::npos) << log;
}

TEST(Daemon, ASecondDaemonExitsAndTheFirstServesOn) {
  Home home;
  Daemon first(home);
  v1::HelloResponse hello = Ready(home);
  std::string log = ReadFile(home.Log());

  Daemon second(home);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_NE(second.Stderr().find(R"("msg":"another orvikd is already running, exiting")"), std::string::npos)
      << second.Stderr();
  EXPECT_EQ(ReadFile(home.Log()), log) << "the second daemon left the log alone";
  EXPECT_EQ(ReadFile(home.Lock()), std::to_string(first.pid()) + "\n");

  v1::HelloResponse again;
  ASSERT_TRUE(Hello(Connect(home), 1, &again).ok());
  EXPECT_EQ(again.epoch(), hello.epoch());
  EXPECT_TRUE(first.Running());
  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(), 0);
}

TEST(Daemon, RestartExitsWith75) {
  Home home;
  Daemon daemon(home);
  Ready(home);
  {
    auto stub = v1::SystemService::NewStub(Connect(home));
    for (int i = 0; i < 2; ++i) {
      grpc::ClientContext c;
      v1::RestartRequest req;
      req.set_reason("test");
      v1::RestartResponse resp;
      grpc::Status status = stub->Restart(&c, req, &resp);
      // The second may find the daemon stopping already.
      if (i == 0) {
        EXPECT_TRUE(status.ok()) << status.error_message();
      }
    }
  }
  EXPECT_EQ(daemon.Wait(), 75);
  EXPECT_EQ(ReadFile(home.Lock()), "");
  EXPECT_NE(ReadFile(home.Log()).find(R"("msg":"restart requested","reason":"test")"), std::string::npos);

  // The lock is free for the next daemon at once.
  Daemon next(home);
  Ready(home);
  next.Signal(SIGTERM);
  EXPECT_EQ(next.Wait(), 0);
}

TEST(Daemon, IdleTimeOutFromTheConfiguration) {
  Home home;
  home.Config("idle_timeout = \"1s\"\n");
  Daemon daemon(home);
  Ready(home);
  EXPECT_EQ(daemon.Wait(), 0);
  EXPECT_NE(ReadFile(home.Log()).find(R"("msg":"idle, stopping","idle_timeout":"1s")"), std::string::npos)
      << ReadFile(home.Log());
}

TEST(Daemon, AnOpenSubscriptionKeepsAnIdleDaemonAlive) {
  Home home;
  Daemon daemon(home, {"--idle-timeout", "300ms"});
  {
    // Ready on the stream's own connection: the daemon may not idle out
    // between a first connection and the next on a loaded machine.
    auto channel = Connect(home);
    v1::HelloResponse resp;
    ASSERT_TRUE(testsupport::WaitUntil(
        "the daemon answers Hello", [&] { return Hello(channel, 1, &resp).ok(); }, orvik_test::kDaemonStartLimit));
    Subscription sub(channel);
    ASSERT_TRUE(sub.Next().has_value());
    // Several idle time-outs pass with the stream open.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(daemon.Running());
    sub.Cancel();
    sub.Finish();
  }
  EXPECT_EQ(daemon.Wait(), 0);
}

TEST(Daemon, ZeroOnTheCommandLineNeverIdlesWhateverTheConfigurationSays) {
  Home home;
  home.Config("idle_timeout = \"300ms\"\n");
  Daemon daemon(home, {"--idle-timeout", "0"});
  Ready(home);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(daemon.Running());
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(), 0);
}

TEST(Daemon, TheModeFollowsTheServiceLabel) {
  struct Case {
    std::string label, mode;
  };
  for (const Case& c :
       {Case{"io.mirelot.corvane.dev.orvikd", "systemd"}, Case{"io.mirelot.corvane.orvikd", "detached"}}) {
    Home home;
    Daemon daemon(home, {}, {"ORVIK_SERVICE_LABEL=" + c.label});
    Ready(home);
    {
      grpc::ClientContext ctx;
      v1::StatusResponse status;
      ASSERT_TRUE(v1::SystemService::NewStub(Connect(home))->Status(&ctx, v1::StatusRequest(), &status).ok());
      EXPECT_EQ(status.mode(), c.mode) << c.label;
    }
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.Wait(), 0);
  }
}

TEST(Daemon, HelloChecksTheMajorVersion) {
  Home home;
  Daemon daemon(home);
  Ready(home);
  auto channel = Connect(home);
  struct Case {
    uint32_t major;
    std::string message, side;
  };
  // Without its detail the refusal would not tell the client what to upgrade.
  for (const Case& c : {Case{0, "client protocol 0 is older than daemon protocol 1; upgrade the client", "client"},
                        Case{2, "client protocol 2 is newer than daemon protocol 1; upgrade the daemon", "daemon"}}) {
    v1::HelloResponse resp;
    grpc::Status status = Hello(channel, c.major, &resp);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(status.error_message(), c.message);
    google::rpc::Status rich;
    ASSERT_TRUE(rich.ParseFromString(status.error_details()));
    ASSERT_EQ(rich.details().size(), 1);
    v1::UpgradeRequired upgrade;
    ASSERT_TRUE(rich.details(0).UnpackTo(&upgrade));
    EXPECT_EQ(upgrade.side(), c.side);
  }
  v1::HelloResponse resp;
  EXPECT_TRUE(Hello(channel, 1, &resp).ok());
  channel.reset();
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(), 0);
}

TEST(Daemon, TakesMessagesUpTo20MiB) {
  Home home;
  Daemon daemon(home);
  Ready(home);
  {
    auto channel = Connect(home);
    // Read and refused for its key: over gRPC's default limit of 4 MiB.
    grpc::Status status = UpdateSetting(channel, "no_such_key", std::string(5 << 20, 'x'));
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(status.error_message(), "settings: unknown key \"no_such_key\"");
    status = UpdateSetting(channel, "no_such_key", std::string(20 << 20, 'x'));
    EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  }
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(), 0);
}

// Bad setting texts get short, clear statuses: a huge value is quoted only
// in part, and text that is not UTF-8 is refused as an invalid argument.
// Library lines about it reach the log as JSON lines like every other.
TEST(Daemon, RefusesBadSettingTextsClearlyAndBriefly) {
  Home home;
  Daemon daemon(home);
  Ready(home);
  {
    auto channel = Connect(home);
    struct Case {
      std::string key, value, want;
    };
    const std::string unparsed = "request does not parse: text fields must be valid UTF-8";
    const Case cases[] = {
        {"notifications", std::string(8000, 'x'),
         "notifications: settings: invalid value: \"" + std::string(64, 'x') +
             "\"... (8000 bytes): want true or false"},
        {"open_in_apps", std::string(3 << 20, ' ') + "a b",
         "open_in_apps: settings: invalid value: \"a b\": want bundle ids such as com.microsoft.VSCode"},
        {"open_in_apps", "a b" + std::string(3 << 20, 'c'),
         "open_in_apps: settings: invalid value: \"a b" + std::string(61, 'c') +
             "\"... (3145731 bytes): want bundle ids such as com.microsoft.VSCode"},
        {std::string(1 << 20, 'k'), "x",
         "settings: unknown key \"" + std::string(64, 'k') + "\"... (1048576 bytes)"},
        {"notifications", "tr\xffue", unparsed},
        {"\xff", "true", unparsed},
    };
    for (const Case& c : cases) {
      grpc::Status status = UpdateSetting(channel, c.key, c.value);
      EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << c.want;
      EXPECT_EQ(status.error_message(), c.want);
    }
  }
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(), 0);
  std::string log = ReadFile(home.Log());
  EXPECT_NE(log.find("\"msg\":\"protobuf\""), std::string::npos) << log;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    std::string line = log.substr(at, end - at);
    EXPECT_TRUE(line.starts_with("{\"time\":") && line.ends_with("}")) << line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
}

TEST(Daemon, TheHostIdStaysAndTheEpochChanges) {
  Home home;
  std::set<std::string> epochs;
  std::set<std::string> host_ids;
  for (int run = 0; run < 2; ++run) {
    Daemon daemon(home);
    v1::HelloResponse hello = Ready(home);
    epochs.insert(hello.epoch());
    host_ids.insert(hello.host_id());
    daemon.Signal(SIGTERM);
    ASSERT_EQ(daemon.Wait(), 0);
  }
  EXPECT_EQ(epochs.size(), 2u);
  ASSERT_EQ(host_ids.size(), 1u);
  EXPECT_EQ(ReadFile(home.State() / "host-id"), *host_ids.begin() + "\n");
}

TEST(Daemon, SubscribeReplaysWhatWasMissedOrSendsASnapshot) {
  Home home;
  Daemon daemon(home);
  v1::HelloResponse hello = Ready(home);
  auto channel = Connect(home);

  uint64_t seen;
  {
    Subscription sub(channel);
    auto first = sub.Next();
    ASSERT_TRUE(first.has_value() && first->has_snapshot());
    seen = first->seq();
    sub.Cancel();
  }
  ASSERT_TRUE(UpdateSetting(channel, "confirm_busy_close", "false").ok());
  ASSERT_TRUE(UpdateSetting(channel, "terminal_theme", "false").ok());

  {
    Subscription sub(channel, hello.epoch(), seen);
    for (uint64_t n = seen + 1; n <= seen + 2; ++n) {
      auto event = sub.Next();
      ASSERT_TRUE(event.has_value());
      EXPECT_EQ(event->seq(), n);
      EXPECT_TRUE(event->has_settings_changed());
    }
    // Nothing else was in between: the next is the next change.
    ASSERT_TRUE(UpdateSetting(channel, "confirm_busy_close", "true").ok());
    auto next = sub.Next();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->seq(), seen + 3);
    sub.Cancel();
  }

  // Another run's epoch: a snapshot with the current number.
  {
    Subscription other(channel, "aaaaaaaaaaaa", seen);
    auto snapshot = other.Next();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_TRUE(snapshot->has_snapshot());
    EXPECT_EQ(snapshot->seq(), seen + 3);
    bool found = false;
    for (const v1::Setting& s : snapshot->snapshot().settings()) {
      if (s.key() != "terminal_theme") continue;
      found = true;
      EXPECT_EQ(s.value(), "false");
      EXPECT_EQ(s.source(), v1::SETTING_SOURCE_STORED);
    }
    EXPECT_TRUE(found);
    other.Cancel();
  }
  channel.reset();
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(), 0);
}

TEST(Daemon, ReflectionListsEveryService) {
  Home home;
  Daemon daemon(home);
  Ready(home);
  auto channel = Connect(home);
  const std::set<std::string> want = {
      "corvane.v1.SystemService",       "corvane.v1.ProjectService",      "corvane.v1.WorkspaceService",
      "corvane.v1.SessionService",      "corvane.v1.EventService",        "corvane.v1.NotificationService",
      "corvane.v1.HookService",         "corvane.v1.ForgeService",        "corvane.v1.UsageService",
      "grpc.reflection.v1.ServerReflection", "grpc.reflection.v1alpha.ServerReflection"};
  using Request = grpc::reflection::v1::ServerReflectionRequest;
  using Response = grpc::reflection::v1::ServerReflectionResponse;
  // v1alpha speaks the same messages under its own method name.
  for (const char* method : {"/grpc.reflection.v1.ServerReflection/ServerReflectionInfo",
                             "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo"}) {
    SCOPED_TRACE(method);
    grpc::ClientContext c;
    c.set_deadline(std::chrono::system_clock::now() + 10s);
    grpc::internal::RpcMethod rpc(method, grpc::internal::RpcMethod::BIDI_STREAMING, channel);
    std::unique_ptr<grpc::ClientReaderWriter<Request, Response>> stream(
        grpc::internal::ClientReaderWriterFactory<Request, Response>::Create(channel.get(), rpc, &c));
    Request req;
    req.set_list_services("*");
    Response resp;
    ASSERT_TRUE(stream->Write(req));
    ASSERT_TRUE(stream->Read(&resp));
    stream->WritesDone();
    EXPECT_TRUE(stream->Finish().ok());
    std::set<std::string> names;
    for (const auto& service : resp.list_services_response().service()) names.insert(service.name());
    EXPECT_EQ(names, want);
  }

  // The hook intake refuses an event of no known agent.
  {
    grpc::ClientContext c;
    v1::IngestResponse ingested;
    grpc::Status status = v1::HookService::NewStub(channel)->Ingest(&c, v1::IngestRequest(), &ingested);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(status.error_message(), "session: invalid request: unknown agent \"\"");
  }
  channel.reset();
  daemon.Signal(SIGTERM);
  EXPECT_EQ(daemon.Wait(), 0);
}

TEST(Daemon, RefusesExtraArgumentsAndNegativeTimeOuts) {
  Home home;
  Daemon extra(home, {"now"});
  EXPECT_EQ(extra.Wait(), 1);
  EXPECT_EQ(extra.Stderr(), "orvik: unexpected arguments: [\"now\"]\n");
  Daemon negative(home, {"--idle-timeout", "-5s"});
  EXPECT_EQ(negative.Wait(), 1);
  EXPECT_EQ(negative.Stderr(), "orvik: idle timeout -5s must not be negative\n");
  EXPECT_FALSE(fs::exists(home.Run())) << "nothing started";
}

TEST(Daemon, AnOrvikWithoutOrvikdBesideItSaysSo) {
  Home home;
  testsupport::TempDir bin;
  fs::copy_file(ORVIK_BIN, bin / "orvik");
  proc::Command cmd = home.Command({"daemon"});
  cmd.args[0] = bin / "orvik";
  proc::Outcome r = testsupport::RunProgram(cmd);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "orvik: run " + (bin / "orvikd") + ": no such file or directory\n");
  EXPECT_FALSE(fs::exists(home.Run())) << "nothing started";
}

}  // namespace
