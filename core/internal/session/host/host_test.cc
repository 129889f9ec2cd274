/*
 * Runs session hosts with actual shell commands in temporary folders and checks what can be seen
 * from outside: exit codes, session files, watch messages and the calls made to the servers. A
 * typical test builds a Config with TestConfig, gives it to a RunningHost, checks start_error,
 * then waits for the exit or the end before reading results. Host state is touched through On,
 * because a Host may only be used on the thread that calls Run. Commands leave marker files or
 * block in "read x", so that a test can order its own steps against the child's.
 */
#include "core/internal/session/host/host.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <fstream>
#include <sstream>

#include "core/internal/session/host/test_host.h"
#include "core/internal/testsupport/wait.h"

namespace corvane::session::host {
namespace {

using std::chrono::steady_clock;

// Uses lstat, so a symbolic link counts even if its target is gone. A failed lstat of whatever
// kind reads as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A file that can't be opened gives an empty string, so a missing output file shows up as a failed
// comparison in the test.
std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// True once the exit has been processed, which comes before the end of the session: an exited host
// still lingers and answers until it is released, stopped or out of time. Tests for removed files
// wait with WaitFinished instead.
bool Exited(RunningHost& h) {
  return h.On([](Host& x) { return x.info().exited; });
}

// Lets a command that waits with "read x" go on.
void SendLine(RunningHost& h) {
  // The newline completes the line that the shell's read waits for. Commands gated this way
  // produce nothing until the test has its watcher or servers in place.
  v1::SendInputRequest req;
  req.set_data("\n");
  EXPECT_EQ(h.On([req](Host& x) { return Control(x).SendInput(req); }).code, grpc::StatusCode::OK);
}

int32_t ExitCode(RunningHost& h) {
  return h.On([](Host& x) { return x.info().exit_code; });
}

TEST(HostNew, RefusesBadConfigBeforeCreatingAnything) {
  testsupport::TempDir dir;
  // Each case spoils one field of a valid config, so the error can only come from that field. The
  // first id has the right length but upper-case letters; the second has the right letters but
  // only 11 of them.
  struct Case {
    std::function<void(Config&)> change;
    std::string want;
  } cases[] = {
      {[](Config& c) { c.id = "ABCDEFGHIJK2"; }, "host: invalid session id \"ABCDEFGHIJK2\""},
      {[](Config& c) { c.id = "abcdefghijk"; }, "host: invalid session id \"abcdefghijk\""},
      {[](Config& c) { c.command = {}; }, "host: empty command"},
      {[](Config& c) { c.command = {""}; }, "host: empty command"},
      {[](Config& c) { c.cols = 0; }, "host: invalid size 0x24"},
      {[](Config& c) { c.rows = 0; }, "host: invalid size 80x0"},
      {[](Config& c) { c.cols = 1001; }, "host: invalid size 1001x24"},
      {[](Config& c) { c.scrollback_bytes = -1; }, "host: invalid scrollback size -1"},
      {[](Config& c) { c.run_dir = ""; }, "host: empty run directory"},
  };
  for (const Case& c : cases) {
    Config cfg = TestConfig(dir, {"/bin/true"});
    c.change(cfg);
    auto h = Host::New(cfg);
    ASSERT_FALSE(h.ok()) << c.want;
    EXPECT_EQ(h.error().message(), c.want);
    // The default run folder must not exist even after a refusal, which shows that the checks come
    // before the file system is touched.
    EXPECT_FALSE(Exists(dir / "run")) << c.want;
  }
}

TEST(HostNew, SecondHostForTheSameIdLeavesTheFirstAlone) {
  testsupport::TempDir dir;
  Config cfg = TestConfig(dir, {"/bin/sleep", "30"});
  RunningHost first(cfg);
  ASSERT_TRUE(first.start_error().ok()) << first.start_error();

  // The same config means the same id and folder, so both hosts compete for one lock file.
  auto second = Host::New(cfg);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "host: session abcdefghijk2 is already running");
  // The refused host must not remove these paths while cleaning up, since they belong to the first
  // one.
  for (const char* suffix : {".io", ".ctl", ".lock"}) {
    EXPECT_TRUE(Exists(dir / ("run/abcdefghijk2" + std::string(suffix)))) << suffix;
  }
  EXPECT_FALSE(Exited(first));
}

TEST(Host, ExitCodesOfTheCommand) {
  // A death by signal is reported as 128 plus the signal number: 9 gives 137 and 15 gives 143.
  struct Case {
    std::vector<std::string> command;
    int32_t want;
  } cases[] = {
      {{"/bin/sh", "-c", "exit 3"}, 3},
      {{"/bin/sh", "-c", "kill -9 $$"}, 137},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 143},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    RunningHost h(TestConfig(dir, c.command));
    ASSERT_TRUE(h.start_error().ok()) << h.start_error();
    ASSERT_TRUE(testsupport::WaitUntil("exited", [&] { return Exited(h); }));
    EXPECT_EQ(ExitCode(h), c.want) << c.command.back();
  }
}

TEST(Host, StartFailureRemovesTheSessionFiles) {
  testsupport::TempDir dir;
  // A name without a slash is searched for in PATH, hence the wording of the error expected below.
  RunningHost h(TestConfig(dir, {"no-such-program-here"}));
  EXPECT_EQ(h.start_error().message(), "host: start no-such-program-here: executable file not found in $PATH");
  ASSERT_TRUE(h.WaitFinished());
  // Start's error is kept, and Run returns it after the shutdown.
  EXPECT_EQ(h.run_error().message(), h.start_error().message());
  for (const char* suffix : {".io", ".ctl", ".lock"}) {
    EXPECT_FALSE(Exists(dir / ("run/abcdefghijk2" + std::string(suffix)))) << suffix;
  }
}

TEST(Host, StopKillsAChildThatIgnoresHangupAndRemovesTheFiles) {
  testsupport::TempDir dir;
  Config cfg = TestConfig(dir, {"/bin/sh", "-c", "trap '' HUP; touch ready; while :; do sleep 1; done"});
  RunningHost h(cfg);
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  // The marker is written after the trap is set. Stopping earlier could let the hang-up end the
  // shell, giving 129 and no wait for the kill.
  ASSERT_TRUE(testsupport::WaitUntil("child ready", [&] { return Exists(dir / "ready"); }));

  auto stopped = steady_clock::now();
  h.On([](Host& x) { x.Stop(); });
  ASSERT_TRUE(h.WaitFinished());
  auto took = steady_clock::now() - stopped;
  // The kill follows the hang-up after 2 s; the bound leaves 100 ms of slack for timing.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_EQ(ExitCode(h), 137);
  for (const char* suffix : {".io", ".ctl", ".lock"}) {
    EXPECT_FALSE(Exists(dir / ("run/abcdefghijk2" + std::string(suffix)))) << suffix;
  }
}

TEST(Host, StopBeforeADeferredStartNeverRunsTheCommand) {
  testsupport::TempDir dir;
  Config cfg = TestConfig(dir, {"/bin/sh", "-c", "touch ran"});
  // Long enough that the timer can't start the command during the test, and nothing attaches, so
  // the start is still pending when Stop comes.
  cfg.start_on_attach = std::chrono::seconds(30);
  RunningHost h(cfg);
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  EXPECT_TRUE(h.On([](Host& x) { return x.info().pending; }));
  h.On([](Host& x) { x.Stop(); });
  ASSERT_TRUE(h.WaitFinished());
  // 129 is 128 plus SIGHUP (1), reported although no process ever ran.
  EXPECT_EQ(ExitCode(h), 129);
  EXPECT_FALSE(Exists(dir / "ran"));
}

TEST(Host, DeferredStartRunsAfterItsDelay) {
  testsupport::TempDir dir;
  Config cfg = TestConfig(dir, {"/bin/sh", "-c", "touch ran"});
  // The delay leaves time to add the watcher while the start is still pending, so that its first
  // message shows that state.
  cfg.start_on_attach = std::chrono::seconds(1);
  RunningHost h(cfg);
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  auto sink = std::make_shared<RecordingSink>();
  h.On([&](Host& x) { Control(x).Watch(sink); });
  ASSERT_TRUE(testsupport::WaitUntil("exited", [&] { return Exited(h); }));
  EXPECT_TRUE(Exists(dir / "ran"));
  std::vector<v1::WatchResponse> sent = sink->Sent();
  // Pending, running and exited are the least to expect. Other messages may come between the last
  // two, so the exit is looked up from the back.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0].info().state(), v1::STATE_PENDING);
  EXPECT_EQ(sent[1].info().state(), v1::STATE_RUNNING);
  EXPECT_GT(sent[1].info().child_pid(), 0);
  EXPECT_EQ(sent.back().exited().code(), 0);
}

TEST(Host, DeferredStartOfAMissingProgramFailsAtStart) {
  testsupport::TempDir dir;
  Config cfg = TestConfig(dir, {"./missing"});
  cfg.start_on_attach = std::chrono::seconds(30);
  RunningHost h(cfg);
  // The program is checked when the start is armed, not 30 s later. The message carries only the
  // last path element, so "./missing" becomes "missing".
  EXPECT_EQ(h.start_error().message(), "host: start missing: no such file or directory");
}

TEST(Host, AStoppedChildIsContinued) {
  testsupport::TempDir dir;
  // The shell stops itself, so the lines after the kill run only if the host continues it.
  RunningHost h(TestConfig(dir, {"/bin/sh", "-c", "kill -STOP $$; touch resumed; exit 5"}));
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  ASSERT_TRUE(testsupport::WaitUntil("exited", [&] { return Exited(h); }));
  EXPECT_TRUE(Exists(dir / "resumed"));
  EXPECT_EQ(ExitCode(h), 5);
}

TEST(Host, ChildGetsExactlyItsEnvironmentAndNoDescriptors) {
  testsupport::TempDir dir;
  // Redirecting the shell's output first puts the file on descriptor 1, and exec then replaces the
  // shell with ls, so the listing shows what the child itself was given.
  Config cfg = TestConfig(dir, {"/bin/sh", "-c", "env > env.txt; exec > fds.txt; exec ls /proc/self/fd"});
  cfg.env = {"PATH=/usr/bin:/bin", "ONLY=this"};
  RunningHost h(cfg);
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  ASSERT_TRUE(testsupport::WaitUntil("exited", [&] { return Exited(h); }));
  std::string env = Slurp(dir / "env.txt");
  // Looks for single entries instead of comparing the whole text, because a shell may add
  // variables of its own, such as PWD.
  EXPECT_NE(env.find("ONLY=this\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("HOME="), std::string::npos) << env;
  // 3 is the folder ls reads.
  EXPECT_EQ(Slurp(dir / "fds.txt"), "0\n1\n2\n3\n");
}

TEST(Host, ExitIsProcessedAfterTheDrainWhenOutputStaysOpen) {
  testsupport::TempDir dir;
  // The background job ignores the hang-up and keeps the terminal open.
  RunningHost h(TestConfig(dir, {"/bin/sh", "-c", "(trap '' HUP; exec sleep 3) & touch go; exit 4"}));
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  // An ignored signal stays ignored across exec, so sleep can outlive the hang-up and hold the
  // terminal open for about 3 s. The exit then can't wait for the end of output and relies on the
  // drain limit.
  ASSERT_TRUE(testsupport::WaitUntil("exited", [&] { return Exited(h); }));
  EXPECT_EQ(ExitCode(h), 4);
}

TEST(Host, TerminalEventsReachWatchers) {
  testsupport::TempDir dir;
  // The \007 that ends the title sequence is not a bell, so a separate \a follows. In the title,
  // \303\251 is a valid UTF-8 é, while \377 can't occur in UTF-8 and comes back as U+FFFD, the
  // bytes ef bf bd.
  RunningHost h(TestConfig(
      dir, {"/bin/sh", "-c", "read x; printf '\\033]0;caf\\303\\251 \\377x\\007'; sleep 0.2; printf '\\a'; sleep 0.2"}));
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  auto sink = std::make_shared<RecordingSink>();
  h.On([&](Host& x) { Control(x).Watch(sink); });
  SendLine(h);
  ASSERT_TRUE(testsupport::WaitUntil("exited", [&] { return Exited(h); }));
  bool title = false;
  bool bell = false;
  for (const v1::WatchResponse& m : sink->Sent()) {
    if (m.has_title()) title = m.title().title() == "caf\xc3\xa9 \xef\xbf\xbdx";
    if (m.has_bell()) bell = true;
  }
  EXPECT_TRUE(title);
  EXPECT_TRUE(bell);
  EXPECT_EQ(h.On([](Host& x) { return x.info().title; }), "caf\xc3\xa9 \xef\xbf\xbdx");
}

// Records what the host hands to the attach server and control transport.
struct Handed {
  // Guards the fields below: the fakes write them on the host's thread while the test reads them
  // on its own.
  std::mutex mu;
  int attach_conns = 0;
  int control_conns = 0;
  std::string output;
  // No exit status has this value, so a call to Exit that never came can't pass for a real code.
  int32_t exit_code = -1000;
  // Counted by both fakes together, so a full shutdown brings it to 2.
  int shutdowns = 0;
};

// Stands in for the attach server: it counts connections and gathers the forwarded output, and
// reports no active terminal, so there is none whose answers replies would have to wait for.
class FakeAttach : public AttachServer {
 public:
  explicit FakeAttach(Handed& h) : h_(h) {}
  void Serve(sys::Fd) override { std::lock_guard<std::mutex> l(h_.mu); ++h_.attach_conns; }
  void Forward(const loop::Chunk& output, const loop::Chunk&) override {
    std::lock_guard<std::mutex> l(h_.mu);
    h_.output.append(output.view());
  }
  bool HasActive() const override { return false; }
  void Exit(int32_t code) override { std::lock_guard<std::mutex> l(h_.mu); h_.exit_code = code; }
  void Shutdown() override { std::lock_guard<std::mutex> l(h_.mu); ++h_.shutdowns; }

 private:
  Handed& h_;
};

class FakeTransport : public ControlTransport {
 public:
  explicit FakeTransport(Handed& h) : h_(h) {}
  void Serve(sys::Fd) override { std::lock_guard<std::mutex> l(h_.mu); ++h_.control_conns; }
  void Shutdown() override { std::lock_guard<std::mutex> l(h_.mu); ++h_.shutdowns; }

 private:
  Handed& h_;
};

// Returns a connected stream socket. A failed connect is recorded as a test failure, but the
// socket is still returned, since a fatal assertion can't be used in a function that returns a
// value.
sys::Fd Dial(const std::string& path) {
  sys::Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  EXPECT_EQ(connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  return s;
}

TEST(Host, HandsConnectionsAndOutputToItsServers) {
  testsupport::TempDir dir;
  // Declared before the host so that it is destroyed after it; the fakes the host owns keep
  // references to it.
  Handed handed;
  RunningHost h(TestConfig(dir, {"/bin/sh", "-c", "read x; echo hello-out; exit 6"}));
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  h.On([&](Host& x) {
    x.SetAttachServer(std::make_unique<FakeAttach>(handed));
    x.SetControlTransport(std::make_unique<FakeTransport>(handed));
  });
  sys::Fd io = Dial(dir / "run/abcdefghijk2.io");
  sys::Fd ctl = Dial(dir / "run/abcdefghijk2.ctl");
  // A connect succeeds as soon as the listener's queue takes it, possibly before the host has
  // accepted it, so the counts have to be waited for.
  ASSERT_TRUE(testsupport::WaitUntil("connections handed", [&] {
    std::lock_guard<std::mutex> l(handed.mu);
    return handed.attach_conns == 1 && handed.control_conns == 1;
  }));
  SendLine(h);
  ASSERT_TRUE(testsupport::WaitUntil("exited", [&] { return Exited(h); }));
  // Ends the session without waiting out its linger.
  h.On([](Host& x) { x.Stop(); });
  ASSERT_TRUE(h.WaitFinished());
  std::lock_guard<std::mutex> l(handed.mu);
  EXPECT_NE(handed.output.find("hello-out"), std::string::npos) << handed.output;
  EXPECT_EQ(handed.exit_code, 6);
  EXPECT_EQ(handed.shutdowns, 2);
}

TEST(Host, AttachCountReachesWatchersOnChange) {
  testsupport::TempDir dir;
  RunningHost h(TestConfig(dir, {"/bin/sleep", "30"}));
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  auto sink = std::make_shared<RecordingSink>();
  h.On([&](Host& x) {
    Control(x).Watch(sink);
    x.SetAttaches(2);
    x.SetAttaches(2);
  });
  EXPECT_EQ(h.On([](Host& x) { return x.info().attaches; }), 2u);
  std::vector<v1::WatchResponse> sent = sink->Sent();
  // One message for the state at the time of Watch and one for the change from 0 to 2; the
  // repeated count adds none.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].attaches().count(), 2u);
}

TEST(Host, LingersWhileWatchedThenForTheLinger) {
  testsupport::TempDir dir;
  Config cfg = TestConfig(dir, {"/bin/sh", "-c", "read x; exit 0"});
  cfg.linger = std::chrono::milliseconds(300);
  RunningHost h(cfg);
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  auto sink = std::make_shared<RecordingSink>();
  WatchId id = h.On([&](Host& x) { return Control(x).Watch(sink); });
  SendLine(h);
  ASSERT_TRUE(testsupport::WaitUntil("exited", [&] { return Exited(h); }));
  // The wait is over three times the 300 ms linger, so it is the open watch that keeps the session
  // alive.
  EXPECT_FALSE(h.WaitFinished(std::chrono::seconds(1)));
  // Removing the last watcher lets the linger run out, and the host ends by itself.
  h.On([&](Host& x) { Control(x).WatchGone(id); });
  ASSERT_TRUE(h.WaitFinished());
  EXPECT_FALSE(sink->Finished());  // a stream that went away is not finished
  EXPECT_FALSE(Exists(dir / "run/abcdefghijk2.lock"));
}

TEST(Host, RunAndStartOnlyOnce) {
  testsupport::TempDir dir;
  RunningHost h(TestConfig(dir, {"/bin/sh", "-c", "exit 0"}));
  ASSERT_TRUE(h.start_error().ok()) << h.start_error();
  EXPECT_EQ(h.On([](Host& x) { return x.Start().message(); }), "host: Start called twice");
  // Called from inside the running loop, so the second Run has to return at once instead of
  // nesting another loop.
  EXPECT_EQ(h.On([](Host& x) { return x.Run().message(); }), "host: Run called twice");
}

}  // namespace
}  // namespace corvane::session::host
