// The daemon's start with live session hosts to rediscover:
//
//   rediscover_bench path/to/orvik path/to/orvik-session [hosts] [runs]
//
// Seeds a temporary home with one workspace, starts `orvik daemon`, creates
// `hosts` server sessions (50 by default) and then, `runs` times (5 by
// default), kills the daemon with SIGKILL and measures from the spawn of a
// new daemon to the first ListSessions it answers, checking that every
// session is listed live. Reports each run and the median. The goal is
// under 1 s with 50 hosts. Run by hand, not by CI, on a release build.
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/channel/channel.h"
#include "core/internal/paths/paths.h"
#include "core/internal/store/store.h"
#include "core/internal/testsupport/temp_dir.h"
#include "corvane/v1/session.grpc.pb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace corvane;
using Clock = std::chrono::steady_clock;

// Home builds a private directory tree, writes the project and workspace rows and closes the
// store, so the daemon finds them when it opens the same database. After that it talks to the
// daemon only by signals and by gRPC over a unix socket. The main loop goes through Stop, Spawn
// and List in that order, since pid_ can hold one daemon at a time. Sessions have to outlive the
// daemon that made them, so KillAll runs while the last daemon still answers. kWorkspace ties the
// seeded row to the requests Create sends.
constexpr char kWorkspace[] = "wsbenchaaaaa";

// Never returns, so callers may use a result straight after `if (!x.ok()) Fail(...)`.
[[noreturn]] void Fail(const std::string& what) {
  fprintf(stderr, "rediscover_bench: %s\n", what.c_str());
  exit(1);
}

class Home {
 public:
  // paths_ is worked out from the same home, data and config folders and the same channel that
  // Spawn puts in the daemon's environment. If the two drift apart, the seeded database and the
  // socket List dials are no longer the daemon's.
  Home(std::string orvik, std::string session_bin) : orvik_(std::move(orvik)), session_bin_(std::move(session_bin)) {
    fs::create_directories(dir_ / "config" / "corvane");
    fs::create_directories(dir_ / "ws");
    paths_ = paths::For(dir_.string(), *channel::Parse("dev"),
                        {.xdg_data_home = (dir_ / "data").string(), .xdg_config_home = (dir_ / "config").string()});
    if (errs::Error err = paths_.Ensure()) Fail(err.message());
    auto st = store::Store::Open(ctx::Background(), paths_.Database(), log::Logger());
    if (!st.ok()) Fail(st.error().message());
    const clock::Time now = clock::Now().Truncate(std::chrono::milliseconds(1));
    store::Project p{};
    p.ID = "pjbenchaaaaa";
    p.Name = "bench";
    p.Path = (dir_ / "ws").string();
    p.BaseBranch = "main";
    p.WorkspaceDefault = "local";
    p.ConfigSource = "local";
    p.CreatedAt = now;
    if (errs::Error err = st->Projects().CreateProject(ctx::Background(), p)) Fail(err.message());
    store::Workspace w{};
    w.ID = kWorkspace;
    w.ProjectID = p.ID;
    w.Kind = "local";
    w.Name = "bench";
    w.Path = p.Path;
    w.Status = "ready";
    w.CreatedAt = now;
    if (errs::Error err = st->Workspaces().CreateWorkspace(ctx::Background(), w)) Fail(err.message());
    (void)st->Close();
  }
  // Waits for the daemon to exit while the directory still exists: temp_ is destroyed only after
  // this body.
  ~Home() { Stop(SIGTERM); }

  // Spawns the daemon; returns at once.
  void Spawn() {
    // The child's whole environment; nothing is inherited from the shell that runs the benchmark.
    std::vector<std::string> env = {"HOME=" + dir_.string(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
                                    "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "ORVIK_CHANNEL=dev",
                                    "PATH=/usr/bin:/bin", "SHELL=/bin/sh"};
    // These pointers lead into the strings of env, so env must not change or go away before
    // posix_spawn returns. The closing nullptr marks the end of the array; argv below is built the
    // same way.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {orvik_, "daemon", "--session-bin", session_bin_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Keeps the daemon's own output out of the benchmark's report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawn doesn't search PATH, so orvik_ has to be a path. It returns an error number,
    // with 0 for success, and overwrites pid_, so an earlier daemon must have been stopped first.
    if (posix_spawn(&pid_, orvik_.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) Fail("spawn orvik");
    posix_spawn_file_actions_destroy(&actions);
  }

  void Stop(int signo) {
    // Without this guard a second Stop would call kill(-1, ...), which signals every process the
    // user may signal.
    if (pid_ <= 0) return;
    kill(pid_, signo);
    int status;
    // Reaps the daemon, so the old process is gone before the next Spawn.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::unique_ptr<v1::SessionService::Stub> Sessions() const {
    grpc::ChannelArguments args;
    // Channels to the same target otherwise share subchannels across the process, and a new stub
    // could inherit the connection or backoff state left by the killed daemon.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    // gRPC waits about a second by default before it retries a failed connection, which would
    // swamp the measurement. Here a retry comes within about 5 ms of the socket being ready.
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 1);
    args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 1);
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 5);
    return v1::SessionService::NewStub(grpc::CreateCustomChannel(
        "unix://" + paths_.DaemonSocket(), grpc::InsecureChannelCredentials(), args));
  }

  // ListSessions, waiting for the daemon to answer (up to 60 s).
  std::vector<v1::Session> List() const {
    auto stub = Sessions();
    grpc::ClientContext c;
    // The socket may not be listening yet just after Spawn; without this the call would fail at
    // once as unavailable.
    c.set_wait_for_ready(true);
    c.set_deadline(std::chrono::system_clock::now() + 60s);
    v1::ListSessionsRequest req;
    v1::ListSessionsResponse resp;
    grpc::Status st = stub->ListSessions(&c, req, &resp);
    if (!st.ok()) Fail("list sessions: " + st.error_message());
    return {resp.sessions().begin(), resp.sessions().end()};
  }

  // The command sleeps for an hour so that the session is still live in every run; one that ended
  // would break the count in main. The first call may arrive while the daemon is still starting,
  // hence the wait for readiness.
  void Create() const {
    v1::CreateSessionRequest req;
    req.set_workspace_id(kWorkspace);
    req.set_role(v1::SESSION_ROLE_SERVER);
    req.add_command("sleep");
    req.add_command("3600");
    grpc::ClientContext c;
    c.set_wait_for_ready(true);
    c.set_deadline(std::chrono::system_clock::now() + 60s);
    v1::CreateSessionResponse resp;
    grpc::Status st = Sessions()->CreateSession(&c, req, &resp);
    if (!st.ok()) Fail("create session: " + st.error_message());
  }

  // Best effort: a session that can't be killed is passed over, and the rest still get their
  // request.
  void KillAll() const {
    for (const v1::Session& s : List()) {
      v1::KillSessionRequest req;
      req.set_id(s.id());
      req.set_force(true);
      req.set_close_after(true);
      grpc::ClientContext c;
      c.set_deadline(std::chrono::system_clock::now() + 30s);
      v1::KillSessionResponse resp;
      (void)Sessions()->KillSession(&c, req, &resp);
    }
  }

 private:
  std::string orvik_, session_bin_;
  testsupport::TempDir temp_;
  // Initialised from temp_, so it must stay declared after it.
  fs::path dir_ = temp_.path();
  paths::Paths paths_;
  pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Fail("usage: rediscover_bench path/to/orvik path/to/orvik-session [hosts] [runs]");
  const int hosts = argc > 3 ? std::atoi(argv[3]) : 50;
  const int runs = argc > 4 ? std::atoi(argv[4]) : 5;
  Home home(argv[1], argv[2]);
  home.Spawn();
  for (int i = 0; i < hosts; i++) home.Create();

  std::vector<double> ms;
  for (int run = 0; run < runs; run++) {
    home.Stop(SIGKILL);
    // The clock starts once Stop has reaped the old daemon, so its death isn't counted, but the
    // spawn and the client's connecting are.
    const auto start = Clock::now();
    home.Spawn();
    std::vector<v1::Session> listed = home.List();
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    long live = std::count_if(listed.begin(), listed.end(), [](const v1::Session& s) { return !s.has_ended_at(); });
    // Must match exactly: a lost session and an unexpected extra one both end the benchmark, so no
    // time is reported for an incomplete rediscovery.
    if (live != hosts) Fail("expected " + std::to_string(hosts) + " live sessions, got " + std::to_string(live));
    ms.push_back(took);
    printf("run %d: %.1f ms to the first answer, %ld sessions live\n", run + 1, took, live);
  }
  // Must come before home is destroyed, as it needs a running daemon.
  home.KillAll();
  // Sorted so that the middle element is the median: index 2 of 5 runs. With an even count it is
  // the upper of the middle two, index 2 of 4.
  std::sort(ms.begin(), ms.end());
  printf("daemon start to first served call with %d hosts to rediscover: median %.1f ms (goal < 1000 ms)\n", hosts,
         ms[ms.size() / 2]);
  return 0;
}
