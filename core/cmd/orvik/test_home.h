// A home folder of its own for orvik run as a real process, with the dev
// channel's daemon in it: the folders, `orvik daemon` itself and one-off
// orvik commands with the same environment.
//
// Whatever daemon runs for the home when it goes, whether a test started it
// or a command did on demand, is killed.
#ifndef CORVANE_CMD_ORVIK_TEST_HOME_H_
#define CORVANE_CMD_ORVIK_TEST_HOME_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvik_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls cond for up to 10 s.
template <typename Cond>
bool Eventually(Cond cond, std::chrono::milliseconds every = 20ms) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (cond()) return true;
    std::this_thread::sleep_for(every);
  }
  return cond();
}

struct Ran {
  int status = -1;
  std::string out, err;
};

class Home {
 public:
  Home() {
    std::string tmpl = (fs::temp_directory_path() / "orvik-home-XXXXXX").string();
    EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    fs::create_directories(dir / "config" / "corvane");
  }
  ~Home() {
    KillDaemon();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  fs::path Run() const { return dir / ".orvik-dev" / "run"; }
  fs::path Socket() const { return Run() / "orvikd.sock"; }
  fs::path Lock() const { return Run() / "orvikd.lock"; }
  fs::path Log() const { return Run() / "orvikd.log"; }
  fs::path State() const { return dir / "data" / "Corvane Dev"; }
  void Config(const std::string& toml) const { std::ofstream(dir / "config" / "corvane" / "config.toml") << toml; }

  // The environment of every process started for this home.
  std::vector<std::string> Env() const {
    std::vector<std::string> env = {
        "HOME=" + dir.string(),
        "XDG_DATA_HOME=" + (dir / "data").string(),
        "XDG_CONFIG_HOME=" + (dir / "config").string(),
        "ORVIK_CHANNEL=dev",
        "SHELL=/bin/sh",
    };
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      for (std::string_view keep : {"PATH=", "ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="}) {
        if (entry.starts_with(keep)) env.emplace_back(entry);
      }
    }
    return env;
  }

  // Spawns orvik with args, stdin on /dev/null and stdout and stderr to
  // the given files, with extra_env ahead of Env(). Returns the pid, or -1.
  pid_t Spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
              const std::vector<std::string>& extra_env = {}) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv_s = {ORVIK_BIN};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s = extra_env;
    std::vector<std::string> base = Env();
    env_s.insert(env_s.end(), base.begin(), base.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, ORVIK_BIN, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return rc == 0 ? pid : -1;
  }

  // Runs `orvik args...` to its end.
  Ran Orvik(const std::vector<std::string>& args) const {
    const fs::path out = dir / "cmd-out", err = dir / "cmd-err";
    Ran r;
    pid_t pid = Spawn(args, out, err);
    if (pid > 0) {
      int wstatus = 0;
      EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
      r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  // Starts `orvik daemon` and waits until its socket takes connections.
  void StartDaemon() {
    daemon_ = Spawn({"daemon"}, "/dev/null", dir / "daemon-stderr");
    bool up = Eventually([&] { return Answers(); }, 50ms);
    EXPECT_TRUE(up) << "the daemon never listened: " << Slurp(dir / "daemon-stderr");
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
    if (daemon_ > 0) {
      kill(daemon_, SIGKILL);
      waitpid(daemon_, nullptr, 0);
      daemon_ = -1;
    }
    std::string pid_text = Slurp(Lock());
    pid_t pid = static_cast<pid_t>(atoi(pid_text.c_str()));
    if (pid <= 1) return;
    std::string env = Slurp("/proc/" + std::to_string(pid) + "/environ");
    std::string home = "HOME=" + dir.string();
    home.push_back('\0');
    if (env.starts_with(home) || env.find(std::string(1, '\0') + home) != std::string::npos) kill(pid, SIGKILL);
  }

  fs::path dir;

 private:
  pid_t daemon_ = -1;
};

}  // namespace orvik_test

#endif  // CORVANE_CMD_ORVIK_TEST_HOME_H_
