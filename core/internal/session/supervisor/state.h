// Package-internal: the state the supervisor's feature objects share (the
// registry of watched sessions, the ends the store has not taken, the
// watch loop) with its one lock, and the reads and host calls every one of
// them makes.
//
// The Supervisor makes one State and hands it to each feature object it
// owns (Input, Attachments, AgentHooks, Watch); the State outlives them
// all. Fields marked "guarded by mu" are touched only with mu held, and mu is
// never held across a store call, a control call, a wait or a publish;
// fields marked "on the loop" only on the watch loop's thread. Every method
// may be called from any thread.
#ifndef CORVANE_SESSION_SUPERVISOR_STATE_H_
#define CORVANE_SESSION_SUPERVISOR_STATE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/log/logger.h"
#include "core/internal/loop/loop.h"
#include "core/internal/session/supervisor/supervisor.h"
#include "core/internal/store/store.h"
#include "core/internal/sync/wait_group.h"

namespace corvane::session::v1 {
class InfoResponse;
}  // namespace corvane::session::v1

namespace corvane::session::supervisor {

// The time now to the millisecond, as session rows keep their times.
clock::Time NowMilli();

// A session end the store has not taken yet.
struct End {
  std::string status{};  // "exited" or "lost"
  std::optional<int32_t> code{};
  clock::Time at{};
  std::string reason{};  // of a loss
};

struct State {
  explicit State(Config config);
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  Config c;
  log::Logger log;
  ctx::Context base;  // ended at Shutdown
  ctx::CancelFunc cancel_base;
  sync::WaitGroup tasks;  // the watches and background restores

  std::unique_ptr<loop::Loop> loop;  // the watch loop
  std::thread loop_thread;

  std::mutex mu;
  std::map<std::string, std::shared_ptr<Supervisor::Runtime>> sessions;  // guarded by mu
  int live = 0;  // guarded by mu; sessions not ended, counted as they change
  std::set<std::string> restoring;                                      // guarded by mu
  bool closed = false;                                                  // guarded by mu
  std::map<std::string, End> ends;  // guarded by mu; one per session
  uint64_t end_timer = 0;           // on the loop
  clock::Duration end_delay = kEndRetryMin;  // on the loop

  // ---- Rows (ends.cc) ----

  // The store's rows with held ends laid over them; a Live filter also
  // leaves out the sessions ended in memory.
  errs::Result<store::Session> Row(const ctx::Context& ctx, const std::string& id);
  errs::Result<std::vector<store::Session>> Rows(const ctx::Context& ctx, const store::SessionFilter& filter);
  // Lays a held end over a row from the store.
  void ApplyEnd(store::Session& row);

  // ---- Ends (ends.cc) ----

  // Records the end in memory and writes it; a refused write is retried
  // on the watch loop.
  void RecordEnd(const ctx::Context& ctx, const std::string& id, const End& end);
  errs::Error WriteEnd(const ctx::Context& ctx, const std::string& id, const End& end);
  // Writes a held end of id now; the store's error when refused.
  errs::Error LandEnd(const ctx::Context& ctx, const std::string& id);
  // The retry timer's run, on the watch loop.
  void RetryEnds();
  // A last try at Shutdown; what stays unwritten is logged.
  void FlushEnds();

  // ---- Wire form and publishing (state.cc) ----

  // The session in wire form with its live title and attach count.
  corvane::v1::Session ToProto(store::Session row);
  void PublishChanged(const store::Session& row, bool durable);
  // Reads the row and publishes it; a failure is logged.
  void Reread(const ctx::Context& ctx, const std::string& id, bool durable);
  // Adds a notification of the session's (an OSC one of its terminal).
  void Notify(const ctx::Context& ctx, const std::string& id, std::string workspace_id, const std::string& title,
              const std::string& body);

  // ---- Control calls to the session's host (control.cc) ----
  // A fresh client each, limited to kCallTimeout or less. Failures carry
  // the call's status (rpc::Code).

  std::string CtlPath(const std::string& id) const;
  errs::Result<session::v1::InfoResponse> Info(const ctx::Context& ctx, const std::string& id,
                                               clock::Duration limit = kCallTimeout);
  errs::Error Signal(const ctx::Context& ctx, const std::string& id, int signo);
  errs::Error Release(const ctx::Context& ctx, const std::string& id);
  errs::Error HostInput(const ctx::Context& ctx, const std::string& id, std::string_view data);
};

}  // namespace corvane::session::supervisor

#endif  // CORVANE_SESSION_SUPERVISOR_STATE_H_
