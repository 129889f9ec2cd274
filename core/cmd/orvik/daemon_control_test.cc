// orvik daemon start | restart | status | kill as real processes in a home
// folder of their own. Every daemon a test starts is killed when it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/internal/buildinfo/build_commit.h"
#include "core/internal/ctx/context.h"
#include "core/internal/proc/child.h"
#include "core/internal/rpc/dial.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/run.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"
#include "core/internal/unixsock/lock.h"
#include "corvane/v1/system.pb.h"
#include "test_home.h"

namespace {

namespace fs = std::filesystem;
namespace proc = corvane::proc;
namespace testsupport = corvane::testsupport;
using orvik_test::Home;
using orvik_test::Ran;
using testsupport::ReadFile;

std::string Link(const fs::path& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

// Fields of /proc/PID/stat after the command name: state, parent, group,
// session, ...
std::vector<std::string> StatFields(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::vector<std::string> fields;
  if (stat.empty()) return fields;
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

// Whether every thread of pid is stopped by a signal (a thread's id names
// it under /proc as a pid does).
bool AllStopped(pid_t pid) {
  std::error_code ec;
  bool any = false;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::vector<std::string> f = StatFields(static_cast<pid_t>(std::stoi(task.path().filename().string())));
    if (f.empty() || f[0] != "T") return false;
    any = true;
  }
  return any;
}

bool Alive(pid_t pid) {
  std::vector<std::string> f = StatFields(pid);
  return !f.empty() && f[0] != "Z" && f[0] != "X";
}

// A home folder on the dev channel. Daemons started detached are orphaned
// to this process (a subreaper), which kills and reaps them at the end.
class DaemonControl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

  ~DaemonControl() override {
    home_.KillDaemon();
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  pid_t LockPid() const { return static_cast<pid_t>(std::atoi(ReadFile(home_.Lock()).c_str())); }
  Ran Orvik(const std::vector<std::string>& args) const { return home_.Orvik(args); }

  std::string Epoch() const {
    corvane::v1::HelloResponse hello;
    auto conn = corvane::rpc::Dial(corvane::ctx::Background(), home_.Socket().string(), "test", "0", &hello);
    EXPECT_TRUE(conn.ok()) << conn.error();
    return hello.epoch();
  }

  // Writes the lock file as a daemon that died would have left it.
  void StaleLock(const std::string& content) {
    fs::create_directories(home_.Run());
    fs::permissions(home_.dir / ".orvik-dev", fs::perms::owner_all);
    fs::permissions(home_.Run(), fs::perms::owner_all);
    testsupport::WriteFile(home_.Lock(), content);
  }

  // Starts program (with arguments), which is killed and reaped with the
  // returned handle.
  static corvane::errs::Result<proc::Child> Start(const std::vector<std::string>& args) {
    proc::Command cmd;
    cmd.args = args;
    cmd.capture_stdout = false;
    cmd.capture_stderr = false;
    return proc::Child::Start(cmd);
  }

  // A stand-in for a daemon that holds its lock and does not answer, as one
  // stuck in its stop would: flock(1) named orvikd keeps the lock while
  // `sleep seconds` runs, and the lock file names it.
  std::optional<proc::Child> StoppingStandIn(const std::string& seconds) {
    fs::path fake = home_.dir / "bin" / "orvikd";
    fs::create_directories(fake.parent_path());
    if (!fs::exists(fake)) fs::copy_file("/usr/bin/flock", fake);
    StaleLock("");
    auto child = Start({fake.string(), "-o", home_.Lock().string(), "/bin/sleep", seconds});
    EXPECT_TRUE(child.ok()) << child.error();
    if (!child.ok()) return std::nullopt;
    pid_t pid = child->pid();
    EXPECT_TRUE(testsupport::WaitUntil("the stand-in holds the lock", [&] {
      auto holds = corvane::unixsock::HoldsLock(pid, home_.Lock());
      return holds.ok() && *holds;
    }));
    testsupport::WriteFile(home_.Lock(), std::to_string(pid) + "\n");
    return std::move(*child);
  }

  Home home_;
};

TEST_F(DaemonControl, StatusAndKillWithoutADaemonStartNothing) {
  for (const char* cmd : {"status", "kill"}) {
    Ran r = Orvik({"daemon", cmd});
    EXPECT_EQ(r.exit_code, 1) << cmd;
    EXPECT_EQ(r.out, "") << cmd;
    EXPECT_EQ(r.err, "orvik: orvikd is not running\n") << cmd;
  }
  EXPECT_FALSE(fs::exists(home_.dir / ".orvik-dev"));
}

TEST_F(DaemonControl, RefusedInvocationsStartNothing) {
  for (std::vector<std::string> args : {std::vector<std::string>{"daemon", "start", "extra"},
                                        {"daemon", "restart", "--bogus"},
                                        {"daemon", "kill", "now"}}) {
    Ran r = Orvik(args);
    EXPECT_EQ(r.exit_code, 1) << args.back();
    EXPECT_TRUE(r.err.starts_with("orvik: ") && r.err.find(args.back()) != std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(home_.dir / ".orvik-dev"));
}

TEST_F(DaemonControl, StartRunsADetachedDaemon) {
  Ran r = Orvik({"daemon", "start", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"mode\": \"detached\",\n  \"channel\": \"dev\",\n  \"daemon_version\": \"v0.1.0\",\n"
                   "  \"socket\": \"" + home_.Socket().string() + "\"\n}\n");
  pid_t pid = LockPid();
  ASSERT_GT(pid, 1);
  std::vector<std::string> stat = StatFields(pid);
  ASSERT_GE(stat.size(), 4u);
  EXPECT_EQ(stat[3], std::to_string(pid)) << "not a session leader";
  EXPECT_EQ(Link("/proc/" + std::to_string(pid) + "/exe"), (fs::path(ORVIK_BIN).parent_path() / "orvikd").string());
  EXPECT_EQ(Link("/proc/" + std::to_string(pid) + "/cwd"), "/");
  EXPECT_EQ(Link("/proc/" + std::to_string(pid) + "/fd/0"), "/dev/null");
  EXPECT_EQ(Link("/proc/" + std::to_string(pid) + "/fd/1"), "/dev/null");
  EXPECT_EQ(Link("/proc/" + std::to_string(pid) + "/fd/2"), home_.Log().string());
  std::string environ_text = ReadFile("/proc/" + std::to_string(pid) + "/environ");
  EXPECT_NE(environ_text.find(std::string("ORVIK_CHANNEL=dev\0", 18)), std::string::npos);
  EXPECT_TRUE(environ_text.starts_with(std::string("PATH=/usr/bin:/bin:/usr/sbin:/sbin\0", 35)));
  EXPECT_EQ(environ_text.find("ASAN_OPTIONS="), std::string::npos);
  // The same data and config folders as a daemon run in the foreground.
  for (std::string entry : {"XDG_DATA_HOME=" + (home_.dir / "data").string(),
                            "XDG_CONFIG_HOME=" + (home_.dir / "config").string()}) {
    EXPECT_NE(environ_text.find(std::string(1, '\0') + entry + std::string(1, '\0')), std::string::npos) << entry;
  }
  EXPECT_TRUE(fs::exists(home_.State() / "corvane.db"));

  // A running daemon is reported, not started again.
  r = Orvik({"daemon", "start"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "orvikd v0.1.0 running (detached, dev channel), socket " + home_.Socket().string() + "\n");
  EXPECT_EQ(LockPid(), pid);

  r = Orvik({"daemon", "status"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Status names the daemon's build commit.
  EXPECT_TRUE(r.out.starts_with("orvikd " + std::string(corvane::buildinfo::kCommit) + ", pid " + std::to_string(pid) +
                                ", detached, dev channel\nstarted  "))
      << r.out;
  EXPECT_NE(r.out.find("\nroot     " + (home_.dir / ".orvik-dev").string() + "\nsocket   " + home_.Socket().string() +
                       "\nlog      " + home_.Log().string() + "\n"),
            std::string::npos)
      << r.out;
}

// A daemon that hangs at its start (here reading a FIFO where its host id
// belongs) is stopped by the start that gives up on it.
TEST_F(DaemonControl, StartStopsADaemonThatNeverAnswers) {
  fs::create_directories(home_.State());
  ASSERT_EQ(mkfifo((home_.State() / "host-id").c_str(), 0600), 0);
  Ran r = Orvik({"daemon", "start"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "orvik: orvikd did not start, see " + home_.Log().string() + "\n");
  pid_t pid = LockPid();
  ASSERT_GT(pid, 1) << "the daemon never took its lock";
  EXPECT_FALSE(Alive(pid));
  EXPECT_FALSE(home_.Answers());
}

// A home so deep that the socket path cannot fit a socket address: one
// clear line, no daemon started, and none of gRPC's own lines.
TEST_F(DaemonControl, SocketPathTooLong) {
  fs::path deep = home_.dir / std::string(120, 'h');
  fs::create_directories(deep);
  std::string socket = (deep / ".orvik-dev" / "run" / "orvikd.sock").string();
  std::string want =
      "orvik: socket path too long: " + socket + " (" + std::to_string(socket.size()) + " bytes; at most 107)\n";
  for (std::vector<std::string> args : {std::vector<std::string>{"config", "ls"},
                                        {"daemon", "start"},
                                        {"daemon", "status"}}) {
    Ran r = testsupport::RunProgram(home_.Command(args, {"HOME=" + deep.string()}));
    EXPECT_EQ(r.exit_code, 1) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err, want);
  }
  EXPECT_FALSE(fs::exists(deep / ".orvik-dev" / "run" / "orvikd.lock"));
}

TEST_F(DaemonControl, RestartBringsANewDaemon) {
  // With none running, restart only starts one.
  Ran r = Orvik({"daemon", "restart", "--reason", "test", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("{\n  \"mode\": \"detached\",")) << r.out;
  std::string before = Epoch();

  r = Orvik({"daemon", "restart", "--reason", "upgrade"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "orvikd v0.1.0 running (detached, dev channel), socket " + home_.Socket().string() + "\n");
  std::string after = Epoch();
  EXPECT_FALSE(after.empty());
  EXPECT_NE(after, before);
  EXPECT_NE(ReadFile(home_.Log()).find("\"reason\":\"upgrade\""), std::string::npos);
}

TEST_F(DaemonControl, KillStopsTheDaemon) {
  ASSERT_EQ(Orvik({"daemon", "start"}).exit_code, 0);
  pid_t pid = LockPid();
  Ran r = Orvik({"daemon", "kill", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"pid\": " + std::to_string(pid) + ",\n  \"source\": \"status\"\n}\n");
  EXPECT_FALSE(Alive(pid));
  // Free the moment kill returns, though the daemon's threads outlive its
  // main thread: a daemon started next must not find it taken.
  EXPECT_TRUE(corvane::unixsock::Lock(home_.Lock().string()).ok());
  EXPECT_EQ(Orvik({"daemon", "status"}).err, "orvik: orvikd is not running\n");

  // Its lock file is left behind, naming a process that is gone.
  r = Orvik({"daemon", "kill"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "orvik: orvikd is not running\n");
}

TEST_F(DaemonControl, KillThroughTheLockFile) {
  // A stand-in that holds the lock, as a daemon that stopped answering
  // would: flock(1) renamed, keeping the lock while its command runs. The
  // daemon is orvikd; an orvik that ran it itself, as older builds did, is
  // one too.
  for (const char* name : {"orvikd", "orvik"}) {
    fs::path fake = home_.dir / "bin" / name;
    fs::create_directories(fake.parent_path());
    fs::copy_file("/usr/bin/flock", fake);
    StaleLock("");
    auto child = Start({fake.string(), "-o", home_.Lock().string(), "/bin/sleep", "60"});
    ASSERT_TRUE(child.ok()) << child.error();
    pid_t pid = child->pid();
    ASSERT_TRUE(testsupport::WaitUntil("the stand-in holds the lock", [&] {
      auto holds = corvane::unixsock::HoldsLock(pid, home_.Lock());
      return holds.ok() && *holds;
    }));
    testsupport::WriteFile(home_.Lock(), std::to_string(pid) + "\n");
    Ran r = Orvik({"daemon", "kill"});
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, "killed orvikd (pid " + std::to_string(pid) + ", from lock file)\n");
    EXPECT_FALSE(Alive(pid)) << name;
  }
}

// A lock file left behind may name an orvik that is no daemon of this home:
// here the live daemon of another home. It must not be signalled.
TEST_F(DaemonControl, KillRefusesAnOrvikThatDoesNotHoldTheLock) {
  Home other;
  ASSERT_EQ(other.Orvik({"daemon", "start"}).exit_code, 0);
  pid_t pid = static_cast<pid_t>(std::atoi(ReadFile(other.Lock()).c_str()));
  ASSERT_GT(pid, 1);
  StaleLock(std::to_string(pid) + "\n");
  Ran r = Orvik({"daemon", "kill"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "orvik: pid " + std::to_string(pid) + " does not hold the daemon lock " + home_.Lock().string() +
                       "; not killing it\n");
  EXPECT_TRUE(Alive(pid));
  EXPECT_EQ(other.Orvik({"daemon", "status"}).exit_code, 0);
}

TEST_F(DaemonControl, KillRefusesALockFileNamingAnotherProcess) {
  auto sleeping = Start({"/bin/sleep", "60"});
  ASSERT_TRUE(sleeping.ok()) << sleeping.error();
  pid_t sleeper = sleeping->pid();
  struct Case {
    pid_t pid;
    std::string err;
  };
  std::vector<Case> cases = {
      {1, "orvik: refusing to signal pid 1\n"},
      {sleeper, "orvik: the lock file names pid " + std::to_string(sleeper) +
                    ", which is \"sleep\", not orvikd; not killing it\n"},
  };
  // An orvik of another user, copied where that user can reach it: the
  // home may sit in a folder only we can enter.
  testsupport::TempDir shared(testsupport::Reach::kEveryone);
  std::optional<proc::Child> stranger;
  if (getuid() == 0) {
    std::string fake = shared / "orvik";
    fs::copy_file("/bin/sleep", fake);
    auto child = Start(testsupport::AsUser(65534, {fake, "60"}));
    ASSERT_TRUE(child.ok()) << child.error();
    stranger.emplace(std::move(*child));
    std::string comm = "/proc/" + std::to_string(stranger->pid()) + "/comm";
    // Until setpriv execs it, the child is named setpriv.
    ASSERT_TRUE(testsupport::WaitUntil("the other user's orvik runs", [&] { return ReadFile(comm) == "orvik\n"; }))
        << "named " << ReadFile(comm);
    cases.push_back({stranger->pid(), "orvik: pid " + std::to_string(stranger->pid()) +
                                          " belongs to another user; not killing it\n"});
  }
  for (const Case& c : cases) {
    StaleLock(std::to_string(c.pid) + "\n");
    Ran r = Orvik({"daemon", "kill"});
    EXPECT_EQ(r.exit_code, 1) << c.pid;
    EXPECT_EQ(r.out, "") << c.pid;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(Alive(sleeper));
  if (stranger) {
    EXPECT_TRUE(Alive(stranger->pid()));
  }
}

// A process that holds the daemon lock and does not answer is a daemon on
// its way out: status says so, and a command that would start the daemon
// starts none, waits for it and then says it is still stopping.
TEST_F(DaemonControl, ADaemonHoldingItsLockWithoutAnsweringIsStopping) {
  {
    std::optional<proc::Child> stuck = StoppingStandIn("60");
    ASSERT_TRUE(stuck);
    std::string pid = std::to_string(stuck->pid());
    Ran r = Orvik({"daemon", "status"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orvik: orvikd is stopping (pid " + pid + ")\n");

    r = Orvik({"ls"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orvik: orvikd (pid " + pid + ") is still stopping, see " + home_.Log().string() + "\n");
    EXPECT_TRUE(Alive(stuck->pid()));
    EXPECT_EQ(LockPid(), stuck->pid());
    std::string log = ReadFile(home_.Log());
    EXPECT_NE(log.find(R"("msg":"orvikd is still stopping, not starting another","pid":)" + pid + ","),
              std::string::npos)
        << log;
  }

  // A suspended daemon takes connections but answers none.
  ASSERT_EQ(Orvik({"daemon", "start"}).exit_code, 0);
  pid_t pid = LockPid();
  ASSERT_GT(pid, 1);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  // The stop reaches each thread only when it next runs; until then, one
  // may still answer.
  ASSERT_TRUE(testsupport::WaitUntil("every thread of the daemon is stopped", [&] { return AllStopped(pid); }));
  Ran r = Orvik({"daemon", "status"});
  kill(pid, SIGCONT);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "orvik: orvikd is stopping (pid " + std::to_string(pid) + ")\n");
  EXPECT_EQ(Orvik({"daemon", "status"}).exit_code, 0);
}

// A daemon that lets go of its lock while a command waits for it is
// followed by a new one, started by that command. (One started at once
// would find the lock taken, and leave, long before it is let go.)
TEST_F(DaemonControl, StartOnDemandWaitsForAStoppingDaemonToGo) {
  std::optional<proc::Child> stopping = StoppingStandIn("4");
  ASSERT_TRUE(stopping);
  pid_t old = stopping->pid();
  Ran r = Orvik({"daemon", "start"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "orvikd v0.1.0 running (detached, dev channel), socket " + home_.Socket().string() + "\n");
  EXPECT_NE(LockPid(), old);
  EXPECT_TRUE(Alive(LockPid()));
}

}  // namespace
