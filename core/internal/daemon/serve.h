// Serve: the daemon from the moment it listens until its services have
// stopped: the RPC server on orvikd.sock, the long-running tasks, the idle
// watcher, the wait for a reason to stop, and the stop order up to the
// clean-ups that Run does.
#ifndef CORVANE_DAEMON_SERVE_H_
#define CORVANE_DAEMON_SERVE_H_

#include <cstddef>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/context.h"
#include "core/internal/ctx/timer_service.h"
#include "core/internal/daemon/server.h"
#include "core/internal/daemon/stop_requests.h"
#include "core/internal/errs/error.h"
#include "core/internal/log/logger.h"
#include "core/internal/rpc/server.h"

namespace corvane::daemon {

// The largest message a call may send to the daemon.
inline constexpr int kMaxMessageSize = 20 << 20;

// The threads that run the handlers of calls and the snapshots of new
// subscribers, and how many of those may wait for one before calls are
// refused.
inline constexpr int kWorkers = 4;
inline constexpr size_t kQueuedCalls = 1024;

// How long the stop lets running calls finish before cutting them off.
inline constexpr clock::Duration kStopGrace = std::chrono::seconds(5);

class StopBound;

// Starts the worker pool (s.workers) and the RPC server, then serves until
// ctx ends, a restart is requested or the daemon has been idle for
// idle_timeout (timed on timers), then stops: bound starts (when given),
// the stopping context ends (event streams end), then the idle watcher,
// the server (StopServer), the daemon context, and then it waits for every
// call and task in flight. Returns ErrRestart after a restart request,
// "serve: ..." when a worker thread or the server cannot start, else nil.
errs::Error Serve(const ctx::Context& ctx, Server& s, clock::Duration idle_timeout, ctx::TimerService& timers,
                  StopRequests& requests, const ctx::CancelFunc& cancel_stopping,
                  const ctx::CancelFunc& cancel_daemon, StopBound* bound = nullptr);

// Stops rpc gracefully: no new connections or calls, running calls go on for
// kStopGrace, then whatever still runs is cancelled (with the warning "calls
// still running after the grace period, stopping them", timed on timers).
// Returns once every handler has returned.
void StopServer(rpc::Server& rpc, const log::Logger& logger, ctx::TimerService& timers);

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_SERVE_H_
