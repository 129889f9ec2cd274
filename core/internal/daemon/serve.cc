#include "core/internal/daemon/serve.h"

#include <grpcpp/support/server_interceptor.h>

#include "core/internal/ctx/after_func.h"
#include "core/internal/daemon/call.h"
#include "core/internal/daemon/idle.h"
#include "core/internal/daemon/run.h"
#include "core/internal/daemon/services.h"
#include "core/internal/daemon/stop_bound.h"
#include "core/internal/rpc/reflection/reflection.h"
#include "core/internal/sync/deferred.h"
#include "core/internal/sync/worker_pool.h"
#include "core/internal/unixsock/listener.h"
#include "core/internal/unixsock/peer.h"

namespace corvane::daemon {

void StopServer(rpc::Server& rpc, const log::Logger& logger, ctx::TimerService& timers) {
  // gRPC's shutdown itself cancels the calls left when the grace period
  // ends, then waits for their handlers; the timer only tells the log.
  ctx::Registration warn =
      timers.After(kStopGrace, [&logger] { logger.Warn("calls still running after the grace period, stopping them"); });
  rpc.Stop(kStopGrace);
  warn.Stop();
}

errs::Error Serve(const ctx::Context& ctx, Server& s, clock::Duration idle_timeout, ctx::TimerService& timers,
                  StopRequests& requests, const ctx::CancelFunc& cancel_stopping,
                  const ctx::CancelFunc& cancel_daemon, StopBound* bound) {
  // Only through the peer-checking listener: gRPC's own would replace a
  // live daemon's socket and cannot check who connects.
  auto listener = unixsock::Listen(s.paths.DaemonSocket());
  if (!listener.ok()) return listener.error();

  // Outlive the server: its calls run on them.
  sync::WorkerPool workers(kWorkers, kQueuedCalls);
  if (errs::Error err = workers.Start()) return errs::Wrap(err, "serve");
  s.workers = &workers;
  Services all(s);  // outlives the server that calls them
  // Outlives the server and every call, which tell it of their changes; it
  // looks at the server only between Start and Stop.
  IdleWatcher idle(
      idle_timeout, timers,
      [&s] {
        rpc::ConnectionState conns = s.rpc_server->Connections();
        return Activity{conns.open, conns.last_change, s.active.load(), s.LiveSessions()};
      },
      [&requests] { requests.Idle(); });
  rpc::Server rpc(s.log);
  rpc.SetMaxReceiveMessageSize(kMaxMessageSize);
  rpc.AddInterceptor(CallInterceptor(s));
  rpc.OnConnectionClosed([&s](uint64_t conn) { s.viewed.Closed(conn); });
  rpc.OnConnectionsChanged([&idle] { idle.Changed(); });
  all.Register(rpc);
  rpc::reflection::Enable(rpc);
  s.rpc_server = &rpc;
  s.idle = &idle;
  sync::Deferred unset_idle([&s] { s.idle = nullptr; });
  // The accept loop retries what fails after this on its own, so serving
  // has no failure of its own to report later.
  if (errs::Error err = rpc.Start(unixsock::PeerListener(std::move(*listener), s.log))) {
    s.rpc_server = nullptr;
    s.workers = nullptr;
    return errs::Wrap(err, "serve");
  }

  s.log.Info("orvikd listening",
             {{"socket", s.paths.DaemonSocket()}, {"version", s.version}, {"idle_timeout", idle_timeout}});
  idle.Start();
  ctx::Registration on_signal = ctx::AfterFunc(ctx, [&requests] { requests.Signal(); });

  errs::Error result;
  switch (requests.Wait()) {
    case StopReason::kRestart:
      s.log.Info("restarting");
      result = ErrRestart;
      break;
    case StopReason::kIdle:
      s.log.Info("idle, stopping", {{"idle_timeout", idle_timeout}});
      break;
    case StopReason::kSignal:
      s.log.Info("stopping");
      break;
  }
  on_signal.Stop();
  if (bound != nullptr) bound->Start(result);

  // Event streams end with UNAVAILABLE "daemon is shutting down".
  cancel_stopping();
  idle.Stop();
  StopServer(rpc, s.log, timers);
  s.rpc_server = nullptr;
  // Every call has finished, so no task is left for the workers.
  s.workers = nullptr;
  workers.Stop();
  // Every long-running task ends.
  cancel_daemon();
  // Every task has returned and every handler has finished, also those
  // cut off by the hard stop.
  s.inflight.Wait();
  return result;
}

}  // namespace corvane::daemon
