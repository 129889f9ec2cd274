#include "core/internal/cli/connect.h"

#include <grpcpp/client_context.h>

#include "core/internal/buildinfo/buildinfo.h"
#include "core/internal/cli/executable.h"
#include "core/internal/cli/folder_watch.h"
#include "core/internal/cli/service_unit.h"
#include "core/internal/rpc/dial.h"
#include "core/internal/rpc/status.h"
#include "core/internal/shellenv/env.h"

namespace corvane::cli {

StartOps& startOps() {
  static StartOps ops{IsUnitRegistered, StartUnit, Executable, StartDetached};
  return ops;
}

errs::Result<Conn> Dial(const ctx::Context& ctx, std::string_view version, const paths::Paths& p,
                        v1::HelloResponse* hello) {
  return rpc::Dial(ctx, p.DaemonSocket(), "orvik", version, hello);
}

CallContext::CallContext(const ctx::Context& ctx) : call_(std::make_unique<grpc::ClientContext>()) {
  auto deadline = std::chrono::steady_clock::now() + kCallTimeout;
  if (auto own = ctx.Deadline(); own && *own < deadline) deadline = *own;
  call_->set_deadline(std::chrono::system_clock::now() + (deadline - std::chrono::steady_clock::now()));
  stop_ = ctx::AfterFunc(ctx, [call = call_.get()] { call->TryCancel(); });
}

// Stops the callback (waiting for a run in progress) before the context goes.
CallContext::~CallContext() { stop_.Stop(); }

errs::Result<Conn> Connect(const ctx::Context& ctx, std::string_view version, const paths::Paths& p) {
  auto conn = Dial(ctx, version, p);
  if (conn.ok() || rpc::Code(conn.error()) != grpc::StatusCode::UNAVAILABLE) return conn;
  // Watched before the start, so that the socket's creation is seen.
  (void)p.Ensure();
  FolderWatch watch(p.Run);
  if (errs::Error err = StartDaemon(ctx, p)) return err;

  auto [limited, cancel] = ctx::WithTimeout(ctx, kStartTimeout);
  while (watch.Wait(limited).ok()) {
    conn = Dial(limited, version, p);
    if (conn.ok()) return conn;
    if (rpc::Code(conn.error()) != grpc::StatusCode::UNAVAILABLE && !limited.Done()) return conn;
  }
  return errs::Errorf("orvikd did not start, see {}", p.DaemonLog());
}

errs::Result<Conn> ConnectDaemon(const Invocation& inv) {
  auto p = paths::Default();
  if (!p.ok()) return p.error();
  return Connect(inv.ctx, buildinfo::kVersion, *p);
}

errs::Error StartDaemon(const ctx::Context& ctx, const paths::Paths& p) {
  StartOps& ops = startOps();
  if (ops.unitRegistered(ctx)) {
    if (errs::Error err = ops.unitStart(ctx)) return errs::Wrap(err, "start orvikd through systemd");
    return {};
  }
  auto exe = ops.executablePath();
  if (!exe.ok()) return exe.error();
  auto pid = ops.spawnDetached(*exe, p);
  if (!pid.ok()) return errs::Wrap(pid.error(), "start orvikd");
  return {};
}

proc::Command DaemonCommand(const std::string& exe, const paths::Paths& p) {
  proc::Command cmd;
  cmd.args = {exe, "daemon"};
  shellenv::Env env = shellenv::BaseEnv();
  env.push_back(std::string("ORVIK_CHANNEL=").append(p.Channel.str()));
  cmd.env = std::move(env);
  // Not "= \"/\"": GCC 12 at -O2 reports a false -Wrestrict for that.
  cmd.dir.assign(1, '/');
  cmd.new_session = true;
  cmd.capture_stdout = false;
  cmd.capture_stderr = false;
  return cmd;
}

errs::Result<pid_t> StartDetached(const std::string& exe, const paths::Paths& p) {
  if (errs::Error err = p.Ensure()) return err;
  auto child = proc::Child::Start(DaemonCommand(exe, p));
  if (!child.ok()) return child.error();
  return child->Release();
}

}  // namespace corvane::cli
