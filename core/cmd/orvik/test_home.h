// A home folder of its own for orvik run as a real process, with the dev
// channel's daemon in it: the folders, `orvik daemon` itself and one-off
// orvik commands with the same environment. A fresh one (Home(kFresh)) is
// an empty folder as a new user's would be, with the default channel and
// XDG folders: nothing but HOME points into it.
//
// Whatever daemon runs for the home when it goes, whether a test started it
// or a command did on demand, is killed, and the session hosts it started
// are stopped.
#ifndef CORVANE_CMD_ORVIK_TEST_HOME_H_
#define CORVANE_CMD_ORVIK_TEST_HOME_H_

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/proc/child.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/git_repo.h"
#include "core/internal/testsupport/run.h"
#include "core/internal/testsupport/session_hosts.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"

extern char** environ;

namespace orvik_test {

namespace fs = std::filesystem;
namespace proc = corvane::proc;
namespace testsupport = corvane::testsupport;

// What a finished orvik command did: exit_code, out and err.
using Ran = proc::Outcome;

// How long a daemon may take to listen: a few seconds under the sanitizers,
// several times that while the machine is busy with parallel tests.
inline constexpr corvane::clock::Duration kDaemonStartLimit = std::chrono::seconds(30);

// The workspace of the main checkout of the project Home::AddProject adds.
inline constexpr char kWorkspace[] = "repo/checkout";

// Home's kind: the dev channel with XDG folders of its own, or fresh.
enum HomeKind { kDevHome, kFresh };

class Home {
 public:
  explicit Home(HomeKind kind = kDevHome) : fresh_(kind == kFresh) {
    dir = tmp_.path();
    if (!fresh_) fs::create_directories(dir / "config" / "corvane");
  }
  ~Home() {
    KillDaemon();
    testsupport::EndSessionHosts(dir);
  }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  fs::path Run() const { return dir / (fresh_ ? ".orvik" : ".orvik-dev") / "run"; }
  fs::path Socket() const { return Run() / "orvikd.sock"; }
  fs::path Lock() const { return Run() / "orvikd.lock"; }
  fs::path Log() const { return Run() / "orvikd.log"; }
  fs::path State() const { return fresh_ ? dir / ".local" / "share" / "Corvane" : dir / "data" / "Corvane Dev"; }
  void Config(const std::string& toml) const {
    testsupport::WriteFile(dir / (fresh_ ? ".config" : "config") / "corvane" / "config.toml", toml);
  }
  // The git repository AddProject makes.
  std::string Repo() const { return (dir / "repo").string(); }

  // Makes Repo() a git repository with one commit and adds it as the
  // project "repo" through the running daemon.
  void AddProject() const {
    testsupport::InitRepo(Repo());
    Ran added = Orvik({"project", "add", Repo()});
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }

  // The environment of every process started for this home.
  std::vector<std::string> Env() const {
    std::vector<std::string> env = {"HOME=" + dir.string()};
    if (!fresh_) {
      env.insert(env.end(), {
                                "XDG_DATA_HOME=" + (dir / "data").string(),
                                "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                "ORVIK_CHANNEL=dev",
                                "SHELL=/bin/sh",
                            });
    }
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      for (std::string_view keep : {"PATH=", "ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="}) {
        if (entry.starts_with(keep)) env.emplace_back(entry);
      }
    }
    return env;
  }

  // `orvik args...` with extra_env ahead of Env(), standard input on the
  // null device and both outputs captured.
  proc::Command Command(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) const {
    proc::Command cmd;
    cmd.args = {ORVIK_BIN};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    std::vector<std::string> env = extra_env;
    std::vector<std::string> base = Env();
    env.insert(env.end(), base.begin(), base.end());
    cmd.env = env;
    return cmd;
  }

  // Runs `orvik args...` to its end.
  Ran Orvik(const std::vector<std::string>& args) const { return testsupport::RunProgram(Command(args)); }

  // Starts `orvik daemon flags...`, with extra_env ahead of Env(), and
  // waits until its socket takes connections.
  void StartDaemon(const std::vector<std::string>& flags = {}, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> args = {"daemon"};
    args.insert(args.end(), flags.begin(), flags.end());
    proc::Command cmd = Command(args, extra_env);
    cmd.capture_stdout = false;
    auto child = proc::Child::Start(cmd);
    ASSERT_TRUE(child.ok()) << child.error();
    daemon_.emplace(std::move(*child));
    if (!testsupport::WaitUntil("the daemon listens", [&] { return Answers(); }, kDaemonStartLimit)) {
      // What it said before it gave up, or before it is stopped now.
      auto [stop, cancel] = corvane::ctx::WithCancel(corvane::ctx::Background());
      cancel();
      ADD_FAILURE() << "the daemon never listened: " << daemon_->Wait(stop).err;
      daemon_.reset();
    }
  }

  // Whether something accepts connections on the socket.
  bool Answers() const {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, Socket().c_str(), sizeof(addr.sun_path) - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
  }

  // Kills the daemon this test started and any daemon of this home that a
  // command started on demand (found through the lock file's pid and
  // checked to run with this HOME).
  void KillDaemon() {
    daemon_.reset();
    std::string pid_text = testsupport::ReadFile(Lock());
    pid_t pid = static_cast<pid_t>(atoi(pid_text.c_str()));
    if (pid <= 1) return;
    std::string env = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/environ");
    std::string home = "HOME=" + dir.string();
    home.push_back('\0');
    if (!env.starts_with(home) && env.find(std::string(1, '\0') + home) == std::string::npos) return;
    // Not our child: its pidfd tells when it is gone, and with it the
    // socket that would still take connections meanwhile.
    corvane::sys::Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) return;
    (void)syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
    pollfd gone{pidfd.get(), POLLIN, 0};
    (void)corvane::sys::RetryEINTR([&] { return poll(&gone, 1, 10000); });
  }

  fs::path dir;

 private:
  bool fresh_;
  testsupport::TempDir tmp_;
  // Killed with its group and reaped when reset.
  std::optional<proc::Child> daemon_;
};

}  // namespace orvik_test

#endif  // CORVANE_CMD_ORVIK_TEST_HOME_H_
