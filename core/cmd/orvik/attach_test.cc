// orvik attach run in a terminal of its own against a real session host.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/internal/session/attach/terminal.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/pty.h"
#include "core/internal/testsupport/run.h"
#include "core/internal/testsupport/wait.h"
#include "corvane/v1/session.grpc.pb.h"
#include "corvane/v1/system.grpc.pb.h"
#include "test_home.h"

namespace {

namespace proc = corvane::proc;
namespace testsupport = corvane::testsupport;
using orvik_test::Home;
using orvik_test::Ran;

// Runs orvik attach, on a pty where it should connect and as a plain command where it should be
// refused, and checks output, exit status, terminal modes and reports. AttachTest owns the home
// folder and, once a test calls StartSession, a detached host for kId. Keys typed into PtyProgram
// pass through attach to the host's shell, and its answers come back the same way. Where a test
// makes a FakeDaemon, it serves fixed session records on the home's daemon socket and logs what
// attach reports; tests compare that log after the attach has ended.
constexpr char kId[] = "abcdefghijk2";

// Uses lstat, so a symbolic link counts even if its target is gone. Any error, not just a missing
// file, reads as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

namespace fs = std::filesystem;
namespace v1 = corvane::v1;

// The daemon as far as attach sees it: the handshake, the session list and
// the reports, which it records in order. The real SessionService lives
// with the session supervisor.
class FakeDaemon final : public v1::SystemService::Service, public v1::SessionService::Service {
 public:
  FakeDaemon(const fs::path& socket, std::vector<v1::Session> sessions) : sessions_(std::move(sessions)) {
    // A test may make the daemon without starting a host first, so the run folder may not exist
    // yet. It must be there before the server binds its socket in it.
    fs::create_directories(socket.parent_path());
    fs::permissions(socket.parent_path(), fs::perms::owner_all);
    grpc::ServerBuilder b;
    b.AddListeningPort("unix:" + socket.string(), grpc::InsecureServerCredentials());
    // Both bases derive from grpc::Service, so a plain this would be ambiguous; each cast picks
    // the service to register.
    b.RegisterService(static_cast<v1::SystemService::Service*>(this));
    b.RegisterService(static_cast<v1::SessionService::Service*>(this));
    server_ = b.BuildAndStart();
    EXPECT_NE(server_, nullptr);
  }
  // The deadline is now, so calls still open are cancelled instead of waited out. Shutdown comes
  // before the members go, as handlers use sessions_, mu_ and calls_.
  ~FakeDaemon() override { server_->Shutdown(std::chrono::system_clock::now()); }

  // Returns a copy made under the lock, because handlers append from gRPC's threads while the test
  // reads.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }

  grpc::Status Hello(grpc::ServerContext*, const v1::HelloRequest*, v1::HelloResponse*) override {
    return grpc::Status::OK;
  }
  grpc::Status ListSessions(grpc::ServerContext*, const v1::ListSessionsRequest* req,
                            v1::ListSessionsResponse* resp) override {
    EXPECT_TRUE(req->include_ended());
    for (const v1::Session& s : sessions_) *resp->add_sessions() = s;
    return grpc::Status::OK;
  }
  // An unknown id gets an OK reply with no session set, not an error status.
  grpc::Status GetSession(grpc::ServerContext*, const v1::GetSessionRequest* req,
                          v1::GetSessionResponse* resp) override {
    EXPECT_FALSE(req->include_foreground());
    for (const v1::Session& s : sessions_) {
      if (s.id() == req->id()) *resp->mutable_session() = s;
    }
    return grpc::Status::OK;
  }
  grpc::Status AckSession(grpc::ServerContext*, const v1::AckSessionRequest* req, v1::AckSessionResponse*) override {
    Record("ack " + req->id());
    return grpc::Status::OK;
  }
  grpc::Status SetViewed(grpc::ServerContext*, const v1::SetViewedRequest* req, v1::SetViewedResponse*) override {
    // An empty session_id leaves two spaces in a row, "viewed  by NAME"; that is how a withdrawn
    // view shows up in Calls.
    Record("viewed " + req->session_id() + " by " + req->client_name());
    return grpc::Status::OK;
  }

 private:
  void Record(std::string call) {
    std::lock_guard<std::mutex> l(mu_);
    calls_.push_back(std::move(call));
  }

  std::vector<v1::Session> sessions_;
  std::unique_ptr<grpc::Server> server_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

v1::Session SessionRecord(const std::string& id, v1::SessionStatus status) {
  v1::Session s;
  s.set_id(id);
  s.set_status(status);
  // Only ended states carry an end time; one second after the epoch is enough to make it set and
  // in the past.
  if (status == v1::SESSION_STATUS_EXITED || status == v1::SESSION_STATUS_LOST) s.mutable_ended_at()->set_seconds(1);
  return s;
}

// A home with one session host, started detached as the daemon would.
class AttachTest : public ::testing::Test {
 protected:
  ~AttachTest() override {
    // The host is detached and would outlive the test. Zero means none was started, and must not
    // reach kill, where pid 0 stands for the caller's whole process group. This body runs before
    // home_ is destroyed.
    if (host_ > 0) kill(host_, SIGKILL);
  }

  std::string IO() const { return (home_.Run() / (std::string(kId) + ".io")).string(); }

  // Starts the host for command and waits until it takes attaches.
  void StartSession(const std::vector<std::string>& host_args) {
    proc::Command cmd;
    // host_args follow the id: first the host's own options, then "--" and the command to run in
    // the session.
    cmd.args = {ORVIK_SESSION_BIN, "-id", kId};
    cmd.args.insert(cmd.args.end(), host_args.begin(), host_args.end());
    cmd.env = home_.Env();
    cmd.dir = home_.dir.string();
    // The program started here exits with 0 once the host is up, so its pid is no use for the
    // cleanup; LockHolder finds the host's. The socket has to exist by then, as the next check
    // does not wait.
    proc::Outcome r = testsupport::RunProgram(cmd);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(Exists(IO()));
    host_ = LockHolder();
    ASSERT_GT(host_, 0);
  }

  // The host's pid, from the lock file's holder in /proc/locks.
  pid_t LockHolder() const {
    struct stat st;
    if (stat((home_.Run() / (std::string(kId) + ".lock")).c_str(), &st) != 0) return 0;
    // Entries look like "1: FLOCK ADVISORY WRITE 1234 08:01:5678 0 EOF", with the inode last in
    // the device triple. For inode 5678 the search is for ":5678 "; the colon and space keep it
    // from matching part of a longer number. The text cut out runs from the line's start to that
    // colon, and stoi reads 1234 after "WRITE " and stops at the space.
    std::string want = ":" + std::to_string(st.st_ino) + " ";
    std::string locks = testsupport::ReadFile("/proc/locks");
    size_t at = locks.find(want);
    if (at == std::string::npos) return 0;
    size_t line = locks.rfind('\n', at);
    std::string text = locks.substr(line == std::string::npos ? 0 : line + 1, at - line);
    size_t write = text.find("WRITE ");
    return write == std::string::npos ? 0 : std::stoi(text.substr(write + 6));
  }

  std::vector<std::string> Attach(const std::string& ref = kId) const {
    return {ORVIK_BIN, "attach", ref};
  }

  Home home_;
  pid_t host_ = 0;
};

// What a fresh terminal has on, and raw mode turns off.
void ExpectCooked(const termios& t) {
  EXPECT_NE(t.c_lflag & ICANON, 0u);
  EXPECT_NE(t.c_lflag & ECHO, 0u);
  EXPECT_NE(t.c_lflag & ISIG, 0u);
  EXPECT_NE(t.c_iflag & ICRNL, 0u);
  EXPECT_NE(t.c_oflag & OPOST, 0u);
}

TEST_F(AttachTest, SessionExitEndsTheAttachWithItsStatus) {
  // The command ends at once, so its start is tied to the attach; otherwise it could be over
  // before the attach connects.
  StartSession({"--start-on-attach=60s", "--", "/bin/sh", "-c", "echo started; exit 3"});
  testsupport::PtyProgram p(Attach(), home_.Env());
  ASSERT_TRUE(p.ReadUntil("[exited 3]\r\n")) << p.Output();
  EXPECT_EQ(p.Wait(), 3);
  EXPECT_NE(p.Output().find("started"), std::string::npos) << p.Output();
  EXPECT_NE(p.Output().find(corvane::session::attach::RestoreSequence()), std::string::npos);
  ExpectCooked(p.Modes());
}

TEST_F(AttachTest, CtrlSpaceDetachesAndTheSessionGoesOn) {
  StartSession({"--", "/bin/sh", "-c", "while read line; do echo \"got $line\"; done"});
  {
    testsupport::PtyProgram p(Attach(), home_.Env());
    p.Write("one\r");
    // Waits for "got one" because a bare "one" could be just the echo of the typed line.
    ASSERT_TRUE(p.ReadUntil("got one")) << p.Output();
    // Raw while attached: the session, not this terminal, echoes.
    EXPECT_EQ(p.Modes().c_lflag & (ICANON | ECHO), 0u);
    // A terminal sends Ctrl+Space as a NUL byte. The string needs an explicit length, as "\0"
    // alone would make an empty one.
    p.Write(std::string(1, '\0'));
    ASSERT_TRUE(p.ReadUntil("[detached]\r\n")) << p.Output();
    EXPECT_EQ(p.Wait(), 0);
    ExpectCooked(p.Modes());
  }
  // Signal 0 delivers nothing and only tests that the host process still exists.
  EXPECT_EQ(kill(host_, 0), 0);
  EXPECT_TRUE(Exists(IO()));

  // A later attach finds it running, and a unique prefix is no use without
  // the daemon.
  testsupport::PtyProgram again(Attach(), home_.Env());
  again.Write("two\r");
  ASSERT_TRUE(again.ReadUntil("got two")) << again.Output();
  // The same key in the CSI u encoding: 32 is the code of space, and 5 is 1 plus 4 for Ctrl. Both
  // forms must detach.
  again.Write("\x1b[32;5u");
  ASSERT_TRUE(again.ReadUntil("[detached]")) << again.Output();
  EXPECT_EQ(again.Wait(), 0);
}

TEST_F(AttachTest, TheSessionFollowsTheWindowSize) {
  // The host starts at 50 by 10 and the terminal is 100 by 30, so "30 100" can only come from the
  // attach passing its size on. stty prints rows first, PtyProgram takes columns first.
  StartSession({"-cols", "50", "-rows", "10", "--", "/bin/sh", "-c", "while read line; do stty size; done"});
  testsupport::PtyProgram p(Attach(), home_.Env(), 100, 30);
  p.Write("\r");
  ASSERT_TRUE(p.ReadUntil("30 100")) << p.Output();
  p.Resize(120, 40);
  // The signal and the key may be taken in either order: a line typed
  // after the resize frame went shows the new size.
  bool resized = false;
  // Each round types a new line, since the shell prints the size only when it reads one. Forty
  // rounds of up to 500 ms allow about 20 seconds.
  for (int i = 0; i < 40 && !resized; ++i) {
    p.Write("\r");
    resized = p.ReadUntil("40 120", std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(resized) << p.Output();
  p.Write(std::string(1, '\0'));
  EXPECT_EQ(p.Wait(), 0);
}

// No host runs here either. The second reference is as long as kId and differs only in its last
// character, yet is not taken as a full id, so length alone does not decide. kId itself gets past
// that check and fails at the missing socket.
TEST_F(AttachTest, WithoutTheDaemonOnlyAFullIdWorks) {
  struct Case {
    std::string ref;
    std::string err;
  } cases[] = {
      {"abcdef", "orvik: orvikd is not running; attach with the full session id\n"},
      {"abcdefghijk1", "orvik: orvikd is not running; attach with the full session id\n"},
      {"Abcdefghijk2", "orvik: orvikd is not running; attach with the full session id\n"},
      {kId, "orvik: connect to session: dial unix " + (home_.Run() / (std::string(kId) + ".io")).string() +
                ": no such file or directory\n"},
  };
  for (const Case& c : cases) {
    Ran r = home_.Orvik({"attach", c.ref});
    EXPECT_EQ(r.exit_code, 1) << c.ref;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "") << c.ref;
  }
}

TEST_F(AttachTest, EndedSessionsAndBadReferencesAreRefused) {
  v1::Session lost = SessionRecord("lostlostlost", v1::SESSION_STATUS_LOST);
  lost.set_end_reason(v1::SESSION_END_REASON_RESTART);
  // "lost" fits one record and "abcd" fits two, which makes it ambiguous. "abc" would fit the same
  // two, but is refused for its length before any match counts.
  FakeDaemon daemon(home_.Socket(), {SessionRecord("exitedexited", v1::SESSION_STATUS_EXITED), lost,
                                              SessionRecord("abcdaaaaaaaa", v1::SESSION_STATUS_IDLE),
                                              SessionRecord("abcdbbbbbbbb", v1::SESSION_STATUS_IDLE)});
  struct Case {
    std::string ref;
    std::string err;
  } cases[] = {
      {"exitedexited", "orvik: session exitedexited has ended; run `orvik session restore exitedexited` to start it "
                       "again\n"},
      {"lost", "orvik: session lostlostlost ended when the computer or your login session restarted; run `orvik "
               "session restore lostlostlost`\n"},
      {"abcd", "orvik: session \"abcd\" is ambiguous: abcdaaaaaaaa, abcdbbbbbbbb\n"},
      {"zzzzz", "orvik: no session \"zzzzz\"\n"},
      {"abc", "orvik: session reference \"abc\" must be an id or at least 4 characters of one\n"},
  };
  for (const Case& c : cases) {
    Ran r = home_.Orvik({"attach", c.ref});
    EXPECT_EQ(r.exit_code, 1) << c.ref;
    EXPECT_EQ(r.err, c.err);
  }
  // Nothing was reported: no attach got as far as its hello.
  EXPECT_TRUE(daemon.Calls().empty());
}

TEST_F(AttachTest, ThroughTheDaemonTheViewerIsReportedAndWithdrawn) {
  StartSession({"--", "/bin/sh", "-c", "while read line; do echo \"got $line\"; done"});
  FakeDaemon daemon(home_.Socket(), {SessionRecord(kId, v1::SESSION_STATUS_IDLE)});
  {
    // This prefix of kId can only be resolved through the daemon's session list; the reports below
    // carry the full id.
    testsupport::PtyProgram p(Attach("abcdefg"), home_.Env());
    p.Write("one\r");
    ASSERT_TRUE(p.ReadUntil("got one")) << p.Output();
    p.Write(std::string(1, '\0'));
    EXPECT_EQ(p.Wait(), 0) << p.Output();
  }
  EXPECT_EQ(daemon.Calls(), (std::vector<std::string>{"ack abcdefghijk2", "viewed abcdefghijk2 by orvik attach",
                                                      "viewed  by orvik attach"}));

  // The application's panes are no viewers, and neither is a input that is
  // no terminal.
  std::vector<std::string> app_env = home_.Env();
  app_env.push_back("ORVIK_CLIENT=app");
  testsupport::PtyProgram app(Attach(), app_env);
  app.Write("two\r");
  ASSERT_TRUE(app.ReadUntil("got two")) << app.Output();
  app.Write(std::string(1, '\0'));
  EXPECT_EQ(app.Wait(), 0) << app.Output();
  // Three calls from the first attach plus a single ack from this one: with ORVIK_CLIENT=app
  // neither the view nor its withdrawal is sent.
  EXPECT_EQ(daemon.Calls().size(), 4u);
  EXPECT_EQ(daemon.Calls().back(), "ack abcdefghijk2");
}

TEST_F(AttachTest, UnknownDetachKeyIsRefusedByTheConfiguration) {
  home_.Config("detach_key = \"f12\"\n");
  // No host is running, so an error naming f12, and not the missing socket, shows that the
  // configuration is checked before connecting.
  Ran r = home_.Orvik({"attach", kId});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("orvik: ")) << r.err;
  EXPECT_NE(r.err.find("f12"), std::string::npos) << r.err;
}

}  // namespace
