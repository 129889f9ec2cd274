// For benchmarks: the real daemon, `orvik daemon` in a temporary home of
// its own, measured from outside over its socket.
//
//   bench::Daemon d(argv[1]);                    // waits until it answers
//   auto stub = v1::SystemService::NewStub(d.Connect());
//   long threads = ProcStatusField(d.pid(), "Threads");
//
// The daemon is stopped (SIGTERM, then waited for) and its home removed
// when the Daemon goes. Failures to start or dial end the program.
#ifndef CORVANE_BENCH_BENCH_DAEMON_H_
#define CORVANE_BENCH_BENCH_DAEMON_H_

#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/rpc/dial.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::bench {

class Daemon {
 public:
  explicit Daemon(const std::string& orvik) {
    namespace fs = std::filesystem;
    home_ = dir_.path();
    fs::create_directories(home_ / "config" / "corvane");
    std::vector<std::string> env = {"HOME=" + home_.string(), "XDG_DATA_HOME=" + (home_ / "data").string(),
                                    "XDG_CONFIG_HOME=" + (home_ / "config").string(), "ORVIK_CHANNEL=dev",
                                    "PATH=/usr/bin:/bin", "SHELL=/bin/sh"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = orvik, arg = "daemon";
    char* argv[] = {bin.data(), arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
      perror("spawn");
      exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    socket_ = (home_ / ".orvik-dev" / "run" / "orvikd.sock").string();
    // The daemon's start is outside this process: nothing to wait on but
    // its socket answering.
    for (int i = 0; i < 200 && !Answers(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Daemon() {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  bool Answers() const {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof(addr.sun_path) - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
  }

  std::shared_ptr<grpc::Channel> Connect() const {
    auto conn = rpc::Dial(ctx::Background(), socket_, "bench", "0.1.0", nullptr);
    if (!conn.ok()) {
      fprintf(stderr, "dial: %s\n", conn.error().message().c_str());
      exit(1);
    }
    return *conn;
  }

  pid_t pid() const { return pid_; }

 private:
  testsupport::TempDir dir_;
  std::filesystem::path home_;
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_BENCH_DAEMON_H_
