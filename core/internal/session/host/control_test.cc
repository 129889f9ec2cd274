/*
 * Checks Control's answers directly, with no socket or gRPC channel between. Requests reach the
 * host through RunningHost::On, and a new Control is made for each call, so whatever must last
 * between calls, such as an open watch, has to live in the Host. RecordingSink takes the place of
 * a client's stream: it can refuse messages, and it keeps apart those sent while it was open and
 * those handed over at its end. Where timing matters the tests wait for a visible sign, such as
 * the exit in the host's state or a file the command has touched.
 */
#include "core/internal/session/host/control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/internal/session/host/test_host.h"
#include "core/internal/testsupport/wait.h"

namespace corvane::session::host {
namespace {

// A file that cannot be opened reads as an empty string, so a comparison with the expected text
// then fails.
std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Uses lstat because a socket cannot be opened as a file, and a dangling symlink still counts as
// present. Every error counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// True only once the host has processed the exit, which comes after the remaining output was
// drained and not at the moment the child dies.
bool Exited(RunningHost& h) {
  return h.On([](Host& x) { return x.info().exited; });
}

// Returns the status as Control gives it, before a transport turns it into a gRPC status.
rpc::Status SignalOf(RunningHost& h, int signo) {
  v1::SignalRequest req;
  req.set_signal(signo);
  return h.On([req](Host& x) { return Control(x).Signal(req); });
}

rpc::Status Input(RunningHost& h, std::string data) {
  v1::SendInputRequest req;
  req.set_data(std::move(data));
  return h.On([req](Host& x) { return Control(x).SendInput(req); });
}

rpc::Status ReleaseOf(RunningHost& h) {
  return h.On([](Host& x) { return Control(x).Release(v1::ReleaseRequest()); });
}

TEST(Control, InfoOfARunningSession) {
  testsupport::TempDir dir;
  Config cfg = TestConfig(dir, {"/bin/sleep", "30"});
  cfg.labels = {{"workspace", "w1"}, {"agent", "claude"}};
  RunningHost h(cfg);
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  // The foreground fields are looked up live, so the child gets time to take the terminal and
  // become sleep before they are compared.
  ASSERT_TRUE(testsupport::WaitUntil("sleep in the foreground", [&] {
    return h.On([](Host& x) { return Control(x).Info(); }).foreground_program() == "sleep";
  }));
  v1::InfoResponse info = h.On([](Host& x) { return Control(x).Info(); });
  EXPECT_EQ(info.id(), "abcdefghijk2");
  EXPECT_EQ(info.stream_version(), 1u);
  EXPECT_EQ(info.session_version(), "v0.1.0");
  EXPECT_EQ(info.pid(), getpid());
  EXPECT_GT(info.child_pid(), 0);
  EXPECT_EQ(info.foreground_pgid(), info.child_pid());
  EXPECT_EQ(info.program(), "sleep");
  EXPECT_EQ(info.cols(), 80u);
  EXPECT_EQ(info.rows(), 24u);
  EXPECT_TRUE(info.has_started_at());
  EXPECT_FALSE(info.boot_session_id().empty());
  EXPECT_EQ(info.state(), v1::STATE_RUNNING);
  EXPECT_FALSE(info.has_exited_at());
  EXPECT_EQ(info.cwd(), dir.path());
  EXPECT_EQ(info.current_cwd(), dir.path());
  EXPECT_EQ(info.labels().at("agent"), "claude");
  EXPECT_EQ(info.labels().size(), 2u);
}

TEST(Control, InfoOfAnExitedSessionHasNoLiveFields) {
  testsupport::TempDir dir;
  RunningHost h(TestConfig(dir, {"/bin/sh", "-c", "exit 3"}));
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  ASSERT_TRUE(testsupport::WaitUntil("exited", [&] { return Exited(h); }));
  v1::InfoResponse info = h.On([](Host& x) { return Control(x).Info(); });
  EXPECT_EQ(info.state(), v1::STATE_EXITED);
  EXPECT_EQ(info.exit_code(), 3);
  EXPECT_TRUE(info.has_exited_at());
  // With the child gone there is no process to ask, so the live fields keep their empty defaults,
  // while the exit code and time stay available.
  EXPECT_EQ(info.current_cwd(), "");
  EXPECT_EQ(info.foreground_pgid(), 0);
  EXPECT_EQ(info.foreground_program(), "");
}

TEST(Control, LoginShellNameLosesItsDash) {
  testsupport::TempDir dir;
  // exec -a is not in every sh; bash is.
  RunningHost h(TestConfig(dir, {"/bin/bash", "-c", "exec -a -mysh /bin/sleep 30"}));
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  // The kernel's short name follows argv[0] only through prctl; /proc's
  // comm is the executable's, so either form must read "sleep" or "mysh".
  ASSERT_TRUE(testsupport::WaitUntil("program known", [&] {
    std::string p = h.On([](Host& x) { return Control(x).Info(); }).foreground_program();
    return p == "sleep" || p == "mysh";
  }));
}

TEST(Control, SignalNumbers) {
  testsupport::TempDir dir;
  RunningHost h(TestConfig(dir, {"/bin/sleep", "30"}));
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  // The numbers next to the valid range on both sides, 0 and 32, and a negative one, which must
  // never reach kill.
  for (int bad : {0, 32, -1}) {
    rpc::Status st = SignalOf(h, bad);
    EXPECT_EQ(st.code, grpc::StatusCode::INVALID_ARGUMENT) << bad;
    EXPECT_EQ(st.message, "invalid signal " + std::to_string(bad));
  }
  // 31 is the highest number accepted. Its default action ends sleep, so the session exits by
  // signal.
  EXPECT_EQ(SignalOf(h, 31).code, grpc::StatusCode::OK);
  ASSERT_TRUE(testsupport::WaitUntil("exited", [&] { return Exited(h); }));
  // The host reports a death by signal as 128 plus the number, here 159.
  EXPECT_EQ(h.On([](Host& x) { return x.info().exit_code; }), 128 + 31);

  rpc::Status st = SignalOf(h, SIGTERM);
  EXPECT_EQ(st.code, grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(st.message, "host: child has exited");
}

TEST(Control, SignalBeforeADeferredStartEndsTheSession) {
  testsupport::TempDir dir;
  Config cfg = TestConfig(dir, {"/bin/sh", "-c", "touch ran"});
  // Far longer than the test takes, so the command is still waiting for an attach when the signal
  // comes.
  cfg.start_on_attach = std::chrono::seconds(30);
  RunningHost h(cfg);
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  auto sink = std::make_shared<RecordingSink>();
  h.On([&](Host& x) { Control(x).Watch(sink); });
  // There is no child to signal yet, so the session ends as if the signal had killed one: 128 + 15
  // = 143.
  EXPECT_EQ(SignalOf(h, SIGTERM).code, grpc::StatusCode::OK);
  ASSERT_TRUE(testsupport::WaitUntil("exited", [&] { return Exited(h); }));
  EXPECT_EQ(h.On([](Host& x) { return x.info().exit_code; }), 143);
  // The command would have created this file, so its absence shows that it never ran.
  EXPECT_FALSE(Exists(dir / "ran"));
  std::vector<v1::WatchResponse> sent = sink->Sent();
  // Just the pending state and the exit: Spawn was never reached, so no message about a start
  // comes between them.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].info().state(), v1::STATE_PENDING);
  EXPECT_EQ(sent[1].exited().code(), 143);
}

TEST(Control, ReleaseOnlyAfterTheExit) {
  testsupport::TempDir dir;
  Config cfg = TestConfig(dir, {"/bin/sh", "-c", "read x; exit 0"});
  RunningHost h(cfg);
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  rpc::Status st = ReleaseOf(h);
  EXPECT_EQ(st.code, grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(st.message, "child is still running");

  // The newline completes the shell's read, after which it exits.
  EXPECT_EQ(Input(h, "\n").code, grpc::StatusCode::OK);
  ASSERT_TRUE(testsupport::WaitUntil("exited", [&] { return Exited(h); }));
  EXPECT_FALSE(h.WaitFinished(std::chrono::seconds(0)));  // no linger limit: it waits
  // The exit alone does not end the run, since Host::CheckDone also needs leave to stop; the
  // release gives it.
  EXPECT_EQ(ReleaseOf(h).code, grpc::StatusCode::OK);
  ASSERT_TRUE(h.WaitFinished());
  EXPECT_FALSE(Exists(dir / "run/abcdefghijk2.ctl"));
}

TEST(Control, SendInputReachesTheProgramUnchanged) {
  testsupport::TempDir dir;
  // Raw mode: Ctrl-Z must arrive as the byte itself, not stop the program.
  RunningHost h(TestConfig(dir, {"/bin/sh", "-c", "stty raw -echo; touch ready; head -c 4 | od -An -tx1 > got.txt"}));
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  // The file is touched after stty, so from here on the terminal passes control bytes through.
  // Sent earlier, they would be acted on by the terminal itself.
  ASSERT_TRUE(testsupport::WaitUntil("raw mode", [&] { return Exists(dir / "ready"); }));
  EXPECT_EQ(Input(h, "").code, grpc::StatusCode::OK);
  // Four bytes, exactly what head waits for. The empty input before it must add none, or the dump
  // would differ.
  EXPECT_EQ(Input(h, "a\x1a\x19z").code, grpc::StatusCode::OK);
  ASSERT_TRUE(testsupport::WaitUntil("exited", [&] { return Exited(h); }));
  // od writes a space and two hex digits for each byte: 61 is a, 1a and 19 are the control bytes,
  // 7a is z.
  EXPECT_EQ(Slurp(dir / "got.txt"), " 61 1a 19 7a\n");

  rpc::Status st = Input(h, "late");
  EXPECT_EQ(st.code, grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(st.message, "host: child has exited");
}

TEST(Control, SendInputLimits) {
  testsupport::TempDir dir;
  // Raw mode: a full terminal pushes back instead of dropping input.
  RunningHost h(TestConfig(dir, {"/bin/sh", "-c", "stty raw -echo; touch ready; exec sleep 600"}));
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  ASSERT_TRUE(testsupport::WaitUntil("raw mode", [&] { return Exists(dir / "ready"); }));
  // One byte over the limit for a single call, refused whatever the queue holds.
  rpc::Status st = Input(h, std::string(65537, 'x'));
  EXPECT_EQ(st.code, grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(st.message, "input of 65537 bytes exceeds 65536");

  // sleep never reads: once 4 MiB wait (besides what the terminal itself
  // holds), input is refused at once.
  int accepted = 0;
  // The bound only ends the loop if input is never refused: 400 pieces of 64 KiB are 25 MiB, far
  // beyond the queue.
  for (int i = 0; i < 400; ++i) {
    st = Input(h, std::string(65536, 'x'));
    if (st.code != grpc::StatusCode::OK) break;
    ++accepted;
  }
  EXPECT_EQ(st.code, grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(st.message, "input queue full; the child is not reading");
  // 4 MiB hold 64 pieces of 64 KiB. The few more that are allowed are for what the terminal takes
  // before it pushes back.
  EXPECT_GE(accepted, 64);
  EXPECT_LT(accepted, 70);
}

TEST(Control, WatchStartsWithTheStateAndEndsCleanlyAtShutdown) {
  testsupport::TempDir dir;
  Config cfg = TestConfig(dir, {"/bin/sh", "-c", "read x; exit 7"});
  RunningHost h(cfg);
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  auto sink = std::make_shared<RecordingSink>();
  WatchId id = h.On([&](Host& x) { return Control(x).Watch(sink); });
  EXPECT_GT(id, 0u);
  // The state goes out while the watch is being opened, so it is there without any wait.
  ASSERT_EQ(sink->Sent().size(), 1u);
  EXPECT_EQ(sink->Sent()[0].info().state(), v1::STATE_RUNNING);

  // The stream stops taking messages: the exit waits in its queue and goes
  // with the clean end.
  sink->SetAccepting(false);
  EXPECT_EQ(Input(h, "\n").code, grpc::StatusCode::OK);
  ASSERT_TRUE(testsupport::WaitUntil("exited", [&] { return Exited(h); }));
  // The child is already gone, so Stop signals nothing and just lets the loop end. Host::Shutdown
  // then finishes the watches with what they still hold.
  h.On([](Host& x) { x.Stop(); });
  ASSERT_TRUE(h.WaitFinished());
  ASSERT_TRUE(sink->Finished());
  EXPECT_EQ(sink->Status().code, grpc::StatusCode::OK);
  std::vector<v1::WatchResponse> rest = sink->Rest();
  // The state message was taken earlier, so only the exit is left over.
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].exited().code(), 7);
}

TEST(Control, WatchReadyDeliversWhatWaited) {
  testsupport::TempDir dir;
  RunningHost h(TestConfig(dir, {"/bin/sh", "-c", "read x; exit 2"}));
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  auto sink = std::make_shared<RecordingSink>();
  // Refusing from the start makes even the first state message wait.
  sink->SetAccepting(false);
  WatchId id = h.On([&](Host& x) { return Control(x).Watch(sink); });
  EXPECT_EQ(Input(h, "\n").code, grpc::StatusCode::OK);
  ASSERT_TRUE(testsupport::WaitUntil("exited", [&] { return Exited(h); }));
  EXPECT_TRUE(sink->Sent().empty());
  sink->SetAccepting(true);
  // Another Control than the one that opened the watch can deliver by its id, because the queue
  // belongs to the host.
  h.On([&](Host& x) { Control(x).WatchReady(id); });
  std::vector<v1::WatchResponse> sent = sink->Sent();
  // The queue keeps its order: the state first, then the exit.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].has_info());
  EXPECT_EQ(sent[1].exited().code(), 2);
}

}  // namespace
}  // namespace corvane::session::host
