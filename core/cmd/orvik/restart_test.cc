// The daemon killed with SIGKILL while sessions run: the real orvik daemon,
// real session hosts and a terminal attached to one of them, in a home of
// their own.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "core/internal/channel/channel.h"
#include "core/internal/paths/paths.h"
#include "core/internal/session/stream/frame.h"
#include "core/internal/session/stream/payload.h"
#include "core/internal/store/store.h"
#include "core/internal/store/test_store.h"
#include "core/internal/unixsock/dial.h"
#include "corvane/v1/session.grpc.pb.h"
#include "test_home.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ctx = corvane::ctx;
namespace proc = corvane::proc;
namespace testsupport = corvane::testsupport;
namespace store = corvane::store;
namespace stream = corvane::session::stream;
namespace v1 = corvane::v1;
using orvik_test::Home;

constexpr char kWorkspace[] = "wsaaaaaaaaaa";

// Looks at the path itself without following a link, so a dangling symlink counts as present, as
// does a socket file.
bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// Seeds a home's database with one project and one workspace, then runs the daemon as a child
// process that a test can kill and start again on the same files. Sessions are created and listed
// over gRPC, while terminal traffic goes straight to a session's own socket.
class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = corvane::paths::For(home_.dir.string(), *corvane::channel::Parse("dev"),
                                 {.xdg_data_home = (home_.dir / "data").string(),
                                  .xdg_config_home = (home_.dir / "config").string()});
    ASSERT_TRUE(paths_.Ensure().ok());
    fs::create_directories(home_.dir / "ws");
    auto st = store::Store::Open(ctx::Background(), paths_.Database());
    ASSERT_TRUE(st.ok()) << st.error();
    ASSERT_TRUE(st->Projects().CreateProject(ctx::Background(),
                                  store::testing::NewProject("pjaaaaaaaaaa", "p", (home_.dir / "ws").string()))
                    .ok());
    store::Workspace ws = store::testing::NewWorkspace(kWorkspace, "pjaaaaaaaaaa");
    ws.Path = (home_.dir / "ws").string();
    ASSERT_TRUE(st->Workspaces().CreateWorkspace(ctx::Background(), ws).ok());
    // Closed before any test starts the daemon, which is a process of its own and opens the same
    // home.
    ASSERT_TRUE(st->Close().ok());
  }

  void TearDown() override {
    if (HasFailure()) ADD_FAILURE() << "daemon log:\n" << testsupport::ReadFile(home_.Log());
    daemon_.reset();
    // Hosts outlive the daemon, so ending it does not end them; each is killed by the pid it left
    // in the workspace folder, which still exists here because home_ is destroyed after TearDown.
    for (pid_t pid : Hosts()) kill(pid, SIGKILL);
  }

  // The hosts' pids, written by their commands' shells.
  std::vector<pid_t> Hosts() {
    std::vector<pid_t> out;
    std::string pids = testsupport::ReadFile(home_.dir / "ws" / "hosts");
    for (size_t at = 0; at < pids.size();) {
      size_t end = pids.find('\n', at);
      // Only a line that ends in a newline counts, so a pid still being written is not taken for a
      // whole one: "812\n90" gives just 812.
      if (end == std::string::npos) break;
      out.push_back(std::stoi(pids.substr(at, end - at)));
      at = end + 1;
    }
    return out;
  }

  void StartDaemon() {
    proc::Command cmd = home_.Command({"daemon", "--session-bin", ORVIK_SESSION_BIN});
    cmd.capture_stdout = false;
    auto child = proc::Child::Start(cmd);
    ASSERT_TRUE(child.ok()) << child.error();
    daemon_.emplace(std::move(*child));
    // Holds the caller back until the socket answers, so that its first call does not race the
    // daemon's start. The same wait serves the restart, where a socket file is already there.
    ASSERT_TRUE(testsupport::WaitUntil("the daemon listens", [&] { return home_.Answers(); },
                                       orvik_test::kDaemonStartLimit));
  }

  // kill -9 of the daemon alone; its socket file stays behind.
  void KillDaemon() {
    ASSERT_EQ(kill(daemon_->pid(), SIGKILL), 0);
    // Reaps the killed process, so the old daemon is gone before a test edits the database or
    // starts the next one.
    daemon_->Wait(ctx::Background());
    daemon_.reset();
  }

  // Builds a new channel for each call instead of keeping one across a restart of the daemon.
  std::unique_ptr<v1::SessionService::Stub> Sessions() {
    return v1::SessionService::NewStub(
        grpc::CreateChannel("unix://" + home_.Socket().string(), grpc::InsecureChannelCredentials()));
  }

  // A server session whose shell records its host's pid, then echoes.
  v1::Session Create() {
    v1::CreateSessionRequest req;
    req.set_workspace_id(kWorkspace);
    req.set_role(v1::SESSION_ROLE_SERVER);
    // $PPID in the shell is the process that started it, the host. The relative path lands in the
    // workspace folder, where Hosts() reads it, and >> keeps the lines of several sessions. exec
    // then puts cat in the shell's place, so input comes back as output.
    for (const char* a : {"sh", "-c", "echo $PPID >> hosts; exec cat"}) req.add_command(a);
    grpc::ClientContext c;
    c.set_deadline(std::chrono::system_clock::now() + 30s);
    v1::CreateSessionResponse resp;
    grpc::Status status = Sessions()->CreateSession(&c, req, &resp);
    EXPECT_TRUE(status.ok()) << status.error_message();
    // After a failed call this is an empty session; the failure is already recorded, but the test
    // goes on.
    return resp.session();
  }

  std::vector<v1::Session> List() {
    grpc::ClientContext c;
    c.set_deadline(std::chrono::system_clock::now() + 30s);
    v1::ListSessionsRequest req;
    // Ended sessions are asked for too, so one that was wrongly ended shows up with its state
    // instead of just being absent.
    req.set_include_ended(true);
    v1::ListSessionsResponse resp;
    grpc::Status status = Sessions()->ListSessions(&c, req, &resp);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return {resp.sessions().begin(), resp.sessions().end()};
  }

  // Every byte the terminal receives until want appears or 20 s pass.
  bool Receive(int fd, const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Searches all that was received since the test began, so text split over two reads is still
    // found. Text seen earlier matches at once, which is why each step of a test waits for a word
    // of its own.
    while (received_.find(want) == std::string::npos) {
      // Worked out anew on each pass, so the limit covers the whole wait and not each read.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      // A timeout and an interrupted poll both go back to the top, where the deadline decides
      // whether to go on.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      // Zero means the other end closed the connection: the terminal was dropped, and waiting
      // longer would bring nothing.
      if (n <= 0) return false;
      received_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  Home home_;
  corvane::paths::Paths paths_;
  std::optional<proc::Child> daemon_;
  std::string received_;
};

TEST_F(RestartTest, SessionsAndAttachedTerminalsSurviveAKilledDaemon) {
  StartDaemon();
  v1::Session a = Create();
  v1::Session b = Create();
  ASSERT_FALSE(a.io_socket().empty());
  // Connects to the session's own socket rather than the daemon's; this one connection is used
  // through the kill and the restart.
  auto terminal = corvane::unixsock::Dial(a.io_socket());
  ASSERT_TRUE(terminal.ok()) << terminal.error();
  ASSERT_TRUE(stream::Write(terminal->get(), {stream::KindHello, stream::Hello{1, 80, 24}.MarshalBinary()}).ok());
  ASSERT_TRUE(stream::Write(terminal->get(), {stream::KindData, "before\n"}).ok());
  // Shows that the echo works before the kill, so a later failure can be put down to the kill or
  // the restart.
  ASSERT_TRUE(Receive(terminal->get(), "before"));

  KillDaemon();
  // No daemon runs at this point, so the echo can only come through the session's host.
  ASSERT_TRUE(stream::Write(terminal->get(), {stream::KindData, "between\n"}).ok());
  EXPECT_TRUE(Receive(terminal->get(), "between"));

  StartDaemon();
  std::vector<v1::Session> listed = List();
  ASSERT_EQ(listed.size(), 2u);
  for (const v1::Session& s : listed) {
    EXPECT_TRUE(s.id() == a.id() || s.id() == b.id()) << s.id();
    // The new daemon did not start these sessions, yet it has to list both as still running.
    EXPECT_FALSE(s.has_ended_at()) << s.id();
    EXPECT_NE(s.status(), v1::SESSION_STATUS_LOST) << s.id();
  }
  // Still the connection dialled before the kill: the restarted daemon must not have cut it off
  // while taking the sessions up again.
  ASSERT_TRUE(stream::Write(terminal->get(), {stream::KindData, "after\n"}).ok());
  EXPECT_TRUE(Receive(terminal->get(), "after"));
}

TEST_F(RestartTest, AChangedBootLosesEverySessionWithoutAskingItsHost) {
  StartDaemon();
  Create();
  Create();
  // Create can return before the shell has written its pid. Without this wait, the check at the
  // end could pass over a host, and TearDown could leave one running.
  ASSERT_TRUE(testsupport::WaitUntil("both commands run", [&] { return Hosts().size() == 2; }));
  KillDaemon();

  // As if the machine had booted since.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(paths_.Database().c_str(), &db), SQLITE_OK);
  // With no WHERE clause this changes both sessions' rows, so neither matches the present boot
  // when the next daemon reads them.
  EXPECT_EQ(sqlite3_exec(db, "UPDATE sessions SET boot_id = 'an-earlier-boot'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  StartDaemon();
  std::vector<v1::Session> listed = List();
  ASSERT_EQ(listed.size(), 2u);
  for (const v1::Session& s : listed) {
    EXPECT_EQ(s.status(), v1::SESSION_STATUS_LOST) << s.id();
    EXPECT_EQ(s.end_reason(), v1::SESSION_END_REASON_RESTART) << s.id();
    // The control socket's path must be gone as well, although the host behind it still runs.
    EXPECT_FALSE(Exists(paths_.SessionCtl(s.id())));
  }
  // Left alone: nobody told the hosts to stop.
  for (pid_t pid : Hosts()) EXPECT_EQ(kill(pid, 0), 0) << pid;
}

}  // namespace
