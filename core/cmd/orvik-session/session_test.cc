// orvik-session as a real program, in a home folder of its own per test.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/internal/proc/child.h"
#include "corvane/session/v1/control.grpc.pb.h"
#include "core/internal/session/stream/frame.h"
#include "core/internal/session/stream/payload.h"
#include "core/internal/sys/fd.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/run.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"

namespace {

namespace proc = corvane::proc;
namespace sys = corvane::sys;
namespace testsupport = corvane::testsupport;

// Passes the id check, unlike the upper-case form and the one ending in 9 that the first test
// tries.
constexpr char kId[] = "abcdefghijk2";

// lstat does not follow links, so a dangling symbolic link still counts as present.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Waits on a pidfd for pid (not our child) to end.
bool WaitGone(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(20)) {
  // waitpid works only for children, and the host was started by the launcher. A pidfd becomes
  // readable when its process ends; ESRCH means it had already gone.
  sys::Fd fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!fd) return errno == ESRCH;
  pollfd p{fd.get(), POLLIN, 0};
  return poll(&p, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) == 1;
}

// The process holding the flock on path, from /proc/locks.
pid_t LockHolder(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  // In /proc/locks the inode stands between a colon and a space. With both in the pattern, inode
  // 123 matches neither 1234 nor 5123.
  std::string want = ":" + std::to_string(st.st_ino) + " ";
  std::string locks = testsupport::ReadFile("/proc/locks");
  size_t at = locks.find(want);
  if (at == std::string::npos) return 0;
  size_t line = locks.rfind('\n', at);
  // Cuts from the start of the line up to and including the colon before the inode. When the match
  // is on the first line, rfind gives npos and the text starts at 0.
  std::string text = locks.substr(line == std::string::npos ? 0 : line + 1, at - line);
  // "1: FLOCK  ADVISORY  WRITE 4711 08:01:" ...
  size_t write = text.find("WRITE ");
  if (write == std::string::npos) return 0;
  // The pid follows the six characters of "WRITE ", and stoi stops at the space behind it: "4711
  // 08:01:" gives 4711.
  return std::stoi(text.substr(write + 6));
}

// Signal 0 sends nothing and only tests whether the process can be signalled. One that has ended
// but was not yet reaped still counts as alive.
bool Alive(pid_t pid) { return kill(pid, 0) == 0; }

// A terminal attached to the host's .io socket at path: hello sent, reads
// limited to 10 s so that a silent host fails the test instead of hanging it.
sys::Fd Attach(const std::string& path, const corvane::session::stream::Hello& hello) {
  namespace stream = corvane::session::stream;
  sys::Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  // EXPECT and not ASSERT, because the fatal form returns without a value and so can't be used in
  // a function that returns a descriptor.
  EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{10, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_TRUE(stream::Write(fd.get(), {stream::KindHello, hello.MarshalBinary()}).ok());
  return fd;
}

// One test's private home folder, with the paths and launches that belong to it. Hosts detach from
// the test program, so the pids that HostPid finds are kept here and killed at the end, even when
// an assertion leaves the test early.
class Session {
 public:
  Session() { home_ = dir_.Mkdir("home"); }
  // The run folder, for -foreground runs: the launcher makes it otherwise.
  void MakeRun() const { dir_.Mkdir("home/.orvik/run"); }
  ~Session() {
    // Runs before the members are destroyed, so the hosts get their SIGKILL while the temporary
    // directory still exists. A host that was found by other means than HostPid is not in the
    // list, and its test has to end it.
    for (pid_t pid : hosts_) kill(pid, SIGKILL);
  }

  std::string Run() const { return dir_ / "home/.orvik/run"; }
  std::string File(const std::string& suffix) const { return Run() + "/" + kId + suffix; }
  std::string Work() const { return dir_.path(); }

  proc::Command Command(std::vector<std::string> args) const {
    proc::Command cmd;
    cmd.args = {ORVIK_SESSION_BIN};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    // The whole environment is spelled out, so nothing from the tester's own shell gets in; HOME
    // is what leads the program to this test's run folder.
    cmd.env = std::vector<std::string>{"HOME=" + home_, "PATH=/usr/bin:/bin", "ORVIK_CHANNEL=stable"};
    // Commands inherit this as their working directory, since -cwd defaults to the current one.
    // Relative names such as host.pid therefore land in the temporary folder.
    cmd.dir = dir_.path();
    return cmd;
  }
  proc::Outcome Launch(std::vector<std::string> args) { return testsupport::RunProgram(Command(std::move(args))); }

  // The host's pid, which the command below writes as its parent.
  pid_t HostPid() {
    std::string path = dir_ / "host.pid";
    // The shell creates the file before echo fills it, so existing is not enough: an empty file
    // would make stoi throw. On a timeout 0 is returned, which callers check with ASSERT_GT.
    if (!testsupport::WaitUntil("host pid written", [&] { return Exists(path) && !testsupport::ReadFile(path).empty(); })) return 0;
    pid_t pid = std::stoi(testsupport::ReadFile(path));
    hosts_.push_back(pid);
    return pid;
  }

 private:
  testsupport::TempDir dir_;
  std::string home_;
  std::vector<pid_t> hosts_;
};

TEST(OrvikSession, EveryOptionIsCheckedBeforeAnythingIsCreated) {
  struct Case {
    std::vector<std::string> args;
    std::string want;  // the last line of standard error
  } cases[] = {
      {{"-id", "ABCDEFGHIJK2", "--", "sh"}, "orvik-session: invalid session id \"ABCDEFGHIJK2\""},
      {{"-id", "abcdefghijk9", "--", "sh"}, "orvik-session: invalid session id \"abcdefghijk9\""},
      {{"-id", kId}, "orvik-session: usage: orvik-session -id <id> -cols <n> -rows <n> -- <command> [args...]"},
      {{"-id", kId, "-cols", "0", "sh"}, "orvik-session: invalid size 0x24"},
      {{"-id", kId, "-rows=70000", "sh"}, "orvik-session: invalid size 80x70000: at most 1000x1000"},
      {{"-id", kId, "-cols", "65535", "-rows", "65535", "sh"}, "orvik-session: invalid size 65535x65535: at most 1000x1000"},
      {{"-id", kId, "-cols", "1001", "sh"}, "orvik-session: invalid size 1001x24: at most 1000x1000"},
      {{"-id", kId, "-cols", "1000", "-rows", "0", "sh"}, "orvik-session: invalid size 1000x0"},
      {{"-id", kId, "--start-on-attach=-1s", "sh"}, "orvik-session: invalid start-on-attach delay -1s"},
      {{"-id", kId, "-label", "x", "sh"}, "orvik-session: invalid value \"x\" for flag -label: want key=value"},
      {{"-id", kId, "-label", "=x", "sh"}, "orvik-session: invalid value \"=x\" for flag -label: want key=value"},
      {{"-id", kId, "-label", "a=1", "-label", "a=2", "sh"},
       "orvik-session: invalid value \"a=2\" for flag -label: key \"a\" given twice"},
      {{"-id", kId, "-nope", "sh"}, "orvik-session: flag provided but not defined: -nope"},
      {{"-id", kId, "-cols", "x", "sh"}, "orvik-session: invalid value \"x\" for flag -cols: parse error"},
      {{"-id", kId, "-cwd", "/no/such/dir", "sh"}, "orvik-session: working directory /no/such/dir: no such file or directory"},
      {{"-id", kId, "-cwd", "/etc/passwd", "sh"}, "orvik-session: working directory /etc/passwd: not a directory"},
      {{"-id", kId, "-h"}, "orvik-session: flag: help requested"},
  };
  for (const Case& c : cases) {
    // A new home for each case, so a run folder left by one case can't affect the check of the
    // next.
    Session s;
    proc::Outcome r = s.Launch(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.want;
    std::string err = r.err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    // Parser errors print the flag listing first, so only the last line is compared. With a single
    // line rfind gives npos, and npos + 1 wraps to 0, which takes the whole text.
    EXPECT_EQ(err.substr(err.rfind('\n') + 1), c.want);
    // The run folder is the first thing the launcher makes, so its absence shows that the options
    // were refused before that.
    EXPECT_FALSE(Exists(s.Run())) << c.want;
  }
}

TEST(OrvikSession, EmptyCommandFailsInTheDetachedHost) {
  Session s;
  // The command is a list with one empty string, which is not an empty list, so ParseOptions lets
  // it through. The refusal comes from the host setup in the copy and travels back through the
  // pipe to the launcher's standard error.
  proc::Outcome r = s.Launch({"-id", kId, "--", ""});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "orvik-session: host: empty command\n");
  std::string log = testsupport::ReadFile(s.File(".log"));
  EXPECT_NE(log.find("\"msg\":\"session setup failed\""), std::string::npos) << log;
  // Only the log remains from a failed setup; no lock file is left to stand for a running session.
  EXPECT_FALSE(Exists(s.File(".lock")));
}

TEST(OrvikSession, LabelValuesAndCommandAfterOptions) {
  Session s;
  // a=b=c is a=(b=c); the command begins at the first non-option, and its
  // own dashes stay its own.
  proc::Outcome r = s.Launch({"-id", kId, "-label", "a=b=c", "--linger=1ms", "/bin/sh", "-c",
                              "echo $PPID > host.pid; exit 0", "-x"});
  // Success here means that the session came up; the command's own exit code is not part of the
  // launcher's result.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  pid_t host = s.HostPid();
  ASSERT_GT(host, 0);
  // The short linger lets the host end by itself soon after the command exits; with the default of
  // 24 hours this wait would time out.
  ASSERT_TRUE(WaitGone(host));
  std::string log = testsupport::ReadFile(s.File(".log"));
  EXPECT_NE(log.find("\"msg\":\"child exited\""), std::string::npos) << log;
}

TEST(OrvikSession, DetachedHostOutlivesItsStarterAndStopsOnSigterm) {
  Session s;
  // The launcher is started by a shell that is then killed.
  proc::Command starter;
  proc::Command launch = s.Command({"-id", kId, "--", "/bin/sh", "-c",
                                    "trap \"\" HUP; echo $PPID > host.pid; while :; do sleep 1; done"});
  std::string line;
  // Each argument is put in single quotes for the outer shell, so the inner script may use double
  // quotes and $PPID but no single quote of its own.
  for (const std::string& a : launch.args) line += "'" + a + "' ";
  // launched.txt appears only after the launcher has returned. The exec keeps the shell's pid for
  // the sleep, so the starter stays around to be killed.
  starter.args = {"/bin/sh", "-c", line + "; echo launched > launched.txt; exec sleep 60"};
  starter.env = launch.env;
  starter.dir = launch.dir;
  starter.capture_stdout = starter.capture_stderr = false;
  auto sh = proc::Child::Start(starter);
  ASSERT_TRUE(sh.ok()) << sh.error();
  pid_t host = s.HostPid();
  ASSERT_GT(host, 0);
  ASSERT_TRUE(testsupport::WaitUntil("launcher done", [&] { return Exists(s.Work() + "/launched.txt"); }));
  // The negative pid addresses the whole process group, so a host that had stayed in its starter's
  // group would die here.
  kill(-sh->pid(), SIGKILL);
  (void)sh->Wait(corvane::ctx::Background());

  EXPECT_TRUE(Alive(host));
  EXPECT_EQ(getsid(host), host);  // leads its own session
  EXPECT_EQ(getpgid(host), host);
  for (const char* suffix : {".io", ".ctl", ".lock", ".log"}) EXPECT_TRUE(Exists(s.File(suffix))) << suffix;

  auto stopped = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(host, SIGTERM), 0);
  ASSERT_TRUE(WaitGone(host));
  // The child ignores the hang-up: it is killed 2 s later.
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(1900));
  for (const char* suffix : {".io", ".ctl", ".lock"}) EXPECT_FALSE(Exists(s.File(suffix))) << suffix;
  std::string log = testsupport::ReadFile(s.File(".log"));
  // 137 is 128 + 9, the shell's way of writing death by SIGKILL.
  EXPECT_NE(log.find("\"msg\":\"child exited\",\"session\":\"abcdefghijk2\",\"code\":137"), std::string::npos) << log;
}

TEST(OrvikSession, PendingStartStoppedExitsWith129) {
  Session s;
  proc::Outcome r = s.Launch({"-id", kId, "--start-on-attach=30s", "--", "/bin/sh", "-c", "touch ran"});
  // The launcher reports success although the command has not started: being ready means that the
  // host is up, not that the command runs.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(Exists(s.File(".lock")));
  std::string log = testsupport::ReadFile(s.File(".log"));
  ASSERT_NE(log.find("session waiting for attach"), std::string::npos) << log;
  ASSERT_NE(log.find("\"timeout\":\"30s\""), std::string::npos) << log;
  // The command would have written host.pid in the other tests, but here it never runs, so the pid
  // comes from the lock file's holder.
  pid_t host = LockHolder(s.File(".lock"));
  ASSERT_GT(host, 0);
  ASSERT_EQ(kill(host, SIGTERM), 0);
  ASSERT_TRUE(WaitGone(host));
  log = testsupport::ReadFile(s.File(".log"));
  // 129 is 128 + 1, the code of a command ended by a hang-up, logged although none was started;
  // the missing "ran" file below confirms that.
  EXPECT_NE(log.find("\"msg\":\"child exited\",\"session\":\"abcdefghijk2\",\"code\":129"), std::string::npos) << log;
  EXPECT_FALSE(Exists(s.Work() + "/ran"));
  EXPECT_FALSE(Exists(s.File(".lock")));
}

TEST(OrvikSession, SecondHostForALiveSessionFails) {
  Session s;
  std::vector<std::string> args = {"-id", kId, "--", "/bin/sh", "-c", "echo $PPID > host.pid; sleep 30"};
  proc::Outcome r = s.Launch(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  pid_t host = s.HostPid();
  ASSERT_GT(host, 0);

  // Same id and run folder as the first launch, so the second copy meets a session that is still
  // alive. Its error comes back through the readiness pipe.
  proc::Outcome second = s.Launch(args);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, "orvik-session: host: session abcdefghijk2 is already running\n");
  EXPECT_TRUE(Alive(host));
  // The failed start must leave the files of the running host in place, or nobody could reach that
  // session any more.
  for (const char* suffix : {".io", ".ctl", ".lock"}) EXPECT_TRUE(Exists(s.File(suffix))) << suffix;
  kill(host, SIGTERM);
  ASSERT_TRUE(WaitGone(host));
}

TEST(OrvikSession, ForegroundWithoutAPipeDropsTheVariable) {
  Session s;
  // A direct -foreground run skips the launcher, which would have made the folder for the log.
  s.MakeRun();
  proc::Command cmd = s.Command({"-foreground", "-id", kId, "--linger=1ms", "--", "/bin/sh", "-c", "env > env.txt"});
  // Not the "3" that Serve accepts, so no pipe is adopted, but the variable still has to be
  // removed from the command's environment.
  cmd.env->push_back("ORVIK_SESSION_READY_FD=4");
  proc::Outcome r = testsupport::RunProgram(cmd);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string env = testsupport::ReadFile(s.Work() + "/env.txt");
  EXPECT_EQ(env.find("ORVIK_SESSION_READY_FD"), std::string::npos) << env;
  // Shows that env.txt was really filled; an empty file would pass the check before it.
  EXPECT_NE(env.find("HOME="), std::string::npos) << env;
}

TEST(OrvikSession, ExitCodesReachTheLog) {
  struct Case {
    std::string script;
    std::string code;
  } cases[] = {{"exit 3", "3"}, {"kill -9 $$", "137"}};
  for (const Case& c : cases) {
    Session s;
    s.MakeRun();
    proc::Command cmd = s.Command({"-foreground", "-id", kId, "--linger=1ms", "--", "/bin/sh", "-c", c.script});
    proc::Outcome r = testsupport::RunProgram(cmd);
    // The host's own exit code is 0 in both cases; how the command ended is found only in the log.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string log = testsupport::ReadFile(s.File(".log"));
    EXPECT_NE(log.find("\"msg\":\"child exited\",\"session\":\"abcdefghijk2\",\"code\":" + c.code), std::string::npos)
        << log;
    EXPECT_TRUE(Exists(s.File(".log")));
    EXPECT_FALSE(Exists(s.File(".lock")));
  }
}

// The daemon's view: the control service over the real .ctl socket.
TEST(OrvikSession, ControlServiceOverTheSocket) {
  namespace v1 = corvane::session::v1;
  Session s;
  // The command blocks in read until input arrives and then exits with what it read, so the test
  // decides both the moment and the code.
  proc::Outcome r = s.Launch({"-id", kId, "--", "/bin/sh", "-c", "echo $PPID > host.pid; read x; exit $x"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  pid_t host = s.HostPid();
  ASSERT_GT(host, 0);
  auto stub = v1::SessionControlService::NewStub(
      grpc::CreateChannel("unix:" + s.File(".ctl"), grpc::InsecureChannelCredentials()));

  grpc::ClientContext watch_ctx;
  auto reader = stub->Watch(&watch_ctx, v1::WatchRequest());
  v1::WatchResponse msg;
  // The first message of a Watch is the current state, read here before any input so that the
  // running state is certain to be seen.
  ASSERT_TRUE(reader->Read(&msg));
  ASSERT_TRUE(msg.has_info());
  // This pid is the host's, which the command sees as its parent, and not the command's own.
  EXPECT_EQ(msg.info().pid(), host);
  EXPECT_EQ(msg.info().state(), v1::STATE_RUNNING);

  {
    grpc::ClientContext ctx;
    v1::SendInputRequest req;
    req.set_data("3\n");
    v1::SendInputResponse resp;
    grpc::Status st = stub->SendInput(&ctx, req, &resp);
    ASSERT_TRUE(st.ok()) << st.error_message();
  }
  bool exited = false;
  // Other messages, such as further state, are passed over. If the stream ends without an exit
  // message, the loop stops and the assertion after it fails.
  while (!exited && reader->Read(&msg)) {
    if (msg.has_exited()) {
      EXPECT_EQ(msg.exited().code(), 3);
      exited = true;
    }
  }
  ASSERT_TRUE(exited);
  {
    grpc::ClientContext ctx;
    v1::InfoResponse info;
    ASSERT_TRUE(stub->Info(&ctx, v1::InfoRequest(), &info).ok());
    // The host lingers after the command has ended, so the state and the code can still be asked
    // for.
    EXPECT_EQ(info.state(), v1::STATE_EXITED);
    EXPECT_EQ(info.exit_code(), 3);
  }

  // SIGTERM ends the lingering session; the open Watch ends cleanly.
  ASSERT_EQ(kill(host, SIGTERM), 0);
  // Read gives false once the stream is over, and only then does Finish deliver the final status.
  EXPECT_FALSE(reader->Read(&msg));
  grpc::Status st = reader->Finish();
  EXPECT_TRUE(st.ok()) << st.error_code() << " " << st.error_message();
  ASSERT_TRUE(WaitGone(host));
  for (const char* suffix : {".io", ".ctl", ".lock"}) EXPECT_FALSE(Exists(s.File(suffix))) << suffix;
  EXPECT_TRUE(Exists(s.File(".log")));
}

// Two terminals on the real .io socket: both see the output, the exit
// frame carries the command's code.
TEST(OrvikSession, TerminalsAttachOverTheSocket) {
  namespace stream = corvane::session::stream;
  Session s;
  proc::Outcome r = s.Launch({"-id", kId, "--", "/bin/sh", "-c", "echo $PPID > host.pid; read x; echo got-$x; exit 7"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_GT(s.HostPid(), 0);
  sys::Fd a = Attach(s.File(".io"), {1, 80, 24}), b = Attach(s.File(".io"), {1, 80, 24});
  // Waiting for the replay frame on both connections makes sure the host has taken them in before
  // input is sent, so neither can miss the answer.
  for (int fd : {a.get(), b.get()}) {
    auto f = stream::Read(fd);
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(f->kind, stream::KindReplay);
  }
  // A carriage return is what the Enter key sends; the terminal turns it into the newline that
  // read waits for.
  ASSERT_TRUE(stream::Write(b.get(), {stream::KindData, "five\r"}).ok());
  for (int fd : {a.get(), b.get()}) {
    std::string seen;
    // No expected code, so a stream that ends without an exit frame fails the comparison below.
    int32_t code = -1;
    for (;;) {
      auto f = stream::Read(fd);
      if (!f.ok()) {
        EXPECT_EQ(f.error(), stream::ErrEOF);
        break;
      }
      // The output may be split over several frames, so it is joined before the search.
      if (f->kind == stream::KindData) seen += f->payload;
      if (f->kind == stream::KindExit) code = stream::Exit::UnmarshalBinary(f->payload)->code;
    }
    // The terminal may echo the typed "five", but the "got-" prefix can come only from the
    // command.
    EXPECT_NE(seen.find("got-five"), std::string::npos) << seen;
    EXPECT_EQ(code, 7);
  }
}

// A terminal size no screen has, in a hello or a resize, is refused: the
// host closes that attach and goes on serving the others at their size.
TEST(OrvikSession, GiantSizesAreRefusedAndTheSessionLives) {
  namespace stream = corvane::session::stream;
  namespace v1 = corvane::session::v1;
  Session s;
  proc::Outcome r = s.Launch({"-id", kId, "--", "/bin/sh", "-c", "echo $PPID > host.pid; while read l; do echo \"got-$l\"; done"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  pid_t host = s.HostPid();
  ASSERT_GT(host, 0);
  auto dial = [&](stream::Hello hello) { return Attach(s.File(".io"), hello); };
  // Reads until the output holds want; false at the end of the stream.
  auto wait_for = [](int fd, const std::string& want) {
    std::string seen;
    while (seen.find(want) == std::string::npos) {
      auto f = stream::Read(fd);
      if (!f.ok()) return false;
      // Output that came before the attach is in the replay frame, so both kinds are searched.
      if (f->kind == stream::KindData || f->kind == stream::KindReplay) seen += f->payload;
    }
    return true;
  };
  auto replayed = [](int fd) {
    auto f = stream::Read(fd);
    return f.ok() && f->kind == stream::KindReplay;
  };
  auto closed = [](int fd) {
    for (;;) {
      auto f = stream::Read(fd);
      // Only a plain end of stream counts as closed. A receive timeout is a different error and
      // gives false, as does an exit frame, which would mean that the whole session had ended.
      if (!f.ok()) return f.error() == stream::ErrEOF;
      if (f->kind == stream::KindExit) return false;
    }
  };
  // Stays attached throughout; each refusal is followed by a line sent through it, which proves
  // that the host still serves others.
  sys::Fd good = dial({1, 80, 24});
  ASSERT_TRUE(replayed(good.get()));

  sys::Fd giant = dial({1, 65535, 65535});
  EXPECT_TRUE(closed(giant.get()));
  ASSERT_TRUE(stream::Write(good.get(), {stream::KindData, "one\r"}).ok());
  EXPECT_TRUE(wait_for(good.get(), "got-one"));

  // Starts with an accepted size, so the closing that follows can only be due to the resize.
  sys::Fd resizing = dial({1, 100, 30});
  ASSERT_TRUE(replayed(resizing.get()));
  ASSERT_TRUE(stream::Write(resizing.get(), {stream::KindResize, stream::Resize{65535, 65535}.MarshalBinary()}).ok());
  EXPECT_TRUE(closed(resizing.get()));
  ASSERT_TRUE(stream::Write(good.get(), {stream::KindData, "two\r"}).ok());
  EXPECT_TRUE(wait_for(good.get(), "got-two"));

  auto stub = v1::SessionControlService::NewStub(
      grpc::CreateChannel("unix:" + s.File(".ctl"), grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  v1::InfoResponse info;
  ASSERT_TRUE(stub->Info(&ctx, v1::InfoRequest(), &info).ok());
  EXPECT_EQ(info.state(), v1::STATE_RUNNING);
  // Both refused terminals must be gone from the count, leaving the good one.
  EXPECT_EQ(info.attaches(), 1u);
  // The refused terminal's size was never applied; the good one's is back.
  EXPECT_EQ(info.cols(), 80u);
  EXPECT_EQ(info.rows(), 24u);
  EXPECT_TRUE(Alive(host));
}

}  // namespace
