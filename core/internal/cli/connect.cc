#include "core/internal/cli/connect.h"

#include <cstdlib>
#include <optional>

#include "core/internal/buildinfo/buildinfo.h"
#include "core/internal/cli/daemon_control.h"
#include "core/internal/cli/executable.h"
#include "core/internal/cli/folder_watch.h"
#include "core/internal/cli/service_unit.h"
#include "core/internal/log/logger.h"
#include "core/internal/rpc/dial_client.h"
#include "core/internal/rpc/status.h"
#include "core/internal/shellenv/env.h"

namespace corvane::cli {

namespace {

// The wait for a daemon that was sent SIGTERM before it gets SIGKILL.
constexpr std::chrono::seconds kStopGrace{1};

// Stops a daemon started here that never answered: SIGTERM to its session's
// group, SIGKILL after kStopGrace, and reaped.
void StopStarted(proc::Child& daemon) {
  auto [stop, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  (void)daemon.Wait(stop);
}

// Waits, kStoppingWait at most, while a process holds the daemon lock
// without answering: until a daemon answers (its connection), or nobody
// holds the lock (an empty connection: one may be started now).
errs::Result<Conn> AwaitHolder(const ctx::Context& ctx, std::string_view version, const paths::Paths& p,
                               FolderWatch& watch, v1::HelloResponse* hello, std::span<h2rpc::Client::Unary> with) {
  pid_t holder = LockHolder(p);
  if (holder == 0) return Conn();
  auto [limited, cancel] = ctx::WithTimeout(ctx, kStoppingWait);
  while (watch.Wait(limited).ok()) {
    auto conn = Dial(limited, version, p, hello, with);
    if (conn.ok() || (rpc::Code(conn.error()) != grpc::StatusCode::UNAVAILABLE && !limited.Done())) return conn;
    pid_t now = LockHolder(p);
    if (now == 0) return Conn();
    holder = now;
  }
  // The message sends the user to the daemon's log: say there why nothing
  // was started.
  if (auto logger = log::Logger::Open(p.DaemonLog()); logger.ok()) {
    logger->Warn("orvikd is still stopping, not starting another", {{"pid", holder}, {"waited", kStoppingWait}});
  }
  return errs::Join(fmt::format("orvikd (pid {}) is still stopping, see {}", holder, p.DaemonLog()), {ErrStopping});
}

}  // namespace

StartOps& CurrentStartOps() {
  static StartOps ops{IsUnitRegistered, StartUnit, Executable, StartDetached};
  return ops;
}

errs::Result<Conn> Dial(const ctx::Context& ctx, std::string_view version, const paths::Paths& p,
                        v1::HelloResponse* hello, std::span<h2rpc::Client::Unary> with) {
  return rpc::DialClient(ctx, p.DaemonSocket(), "orvik", version, hello, with);
}

CallContext::CallContext(const ctx::Context& ctx) : options_{ctx, ctx.Deadline()} {}

errs::Result<Conn> Connect(const ctx::Context& ctx, std::string_view version, const paths::Paths& p,
                           v1::HelloResponse* hello, std::span<h2rpc::Client::Unary> with) {
  auto conn = Dial(ctx, version, p, hello, with);
  if (conn.ok() || rpc::Code(conn.error()) != grpc::StatusCode::UNAVAILABLE) return conn;
  // Watched before the start, so that the socket's creation is seen.
  (void)p.Ensure();
  FolderWatch watch(p.Run);
  // A daemon that holds the lock and does not answer is on its way out (or
  // not yet listening): one started now would find the lock taken and leave.
  conn = AwaitHolder(ctx, version, p, watch, hello, with);
  if (!conn.ok() || *conn) return conn;
  auto started = StartDaemon(ctx, p);
  if (!started.ok()) return started.error();

  auto [limited, cancel] = ctx::WithTimeout(ctx, kStartTimeout);
  while (watch.Wait(limited).ok()) {
    // The start's limit is the handshake's alone: the calls of with keep
    // ctx's deadline, so they go once it has passed.
    conn = Dial(limited, version, p, hello);
    if (conn.ok() || (rpc::Code(conn.error()) != grpc::StatusCode::UNAVAILABLE && !limited.Done())) {
      if (*started) (*started)->Release();
      if (conn.ok() && !with.empty()) (*conn)->CallAll(with, h2rpc::CallOptions{ctx, ctx.Deadline()});
      return conn;
    }
  }
  if (*started) StopStarted(**started);
  return errs::Errorf("orvikd did not start, see {}", p.DaemonLog());
}

errs::Result<Conn> ConnectDaemon(const Invocation& inv, v1::HelloResponse* hello,
                                 std::span<h2rpc::Client::Unary> with) {
  auto p = paths::Default();
  if (!p.ok()) return p.error();
  return Connect(inv.ctx, buildinfo::kVersion, *p, hello, with);
}

errs::Result<std::optional<proc::Child>> StartDaemon(const ctx::Context& ctx, const paths::Paths& p) {
  StartOps& ops = CurrentStartOps();
  if (ops.unitRegistered(ctx)) {
    if (errs::Error err = ops.unitStart(ctx)) return errs::Wrap(err, "start orvikd through systemd");
    return std::optional<proc::Child>();
  }
  auto exe = ops.executablePath();
  if (!exe.ok()) return exe.error();
  auto child = ops.spawnDetached(Sibling(*exe, kDaemonProgram), p);
  if (!child.ok()) return errs::Wrap(child.error(), "start orvikd");
  return std::optional<proc::Child>(std::move(*child));
}

proc::Command DaemonCommand(const std::string& daemon_bin, const paths::Paths& p) {
  proc::Command cmd;
  cmd.args = {daemon_bin};
  shellenv::Env env = shellenv::BaseEnv();
  env.push_back(std::string("ORVIK_CHANNEL=").append(p.Channel.str()));
  // A price mirror set for the command is the daemon's too.
  if (const char* url = getenv(kPricesURLVariable); url != nullptr && *url != '\0') {
    env.push_back(std::string(kPricesURLVariable).append("=").append(url));
  }
  cmd.env = std::move(env);
  // Not "= \"/\"": GCC 12 at -O2 reports a false -Wrestrict for that.
  cmd.dir.assign(1, '/');
  cmd.new_session = true;
  cmd.capture_stdout = false;
  cmd.capture_stderr = false;
  cmd.stop_signal = SIGTERM;
  cmd.wait_delay = kStopGrace;
  return cmd;
}

errs::Result<proc::Child> StartDetached(const std::string& daemon_bin, const paths::Paths& p) {
  if (errs::Error err = p.Ensure()) return err;
  return proc::Child::Start(DaemonCommand(daemon_bin, p));
}

}  // namespace corvane::cli
