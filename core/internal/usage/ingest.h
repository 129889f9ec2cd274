// Ingester: turns the model responses in the agents' transcripts into
// stored usage rows.
//
//   usage::Ingester ing({.Store = &st, .Roots = [&] { return usage::RootsFromEnv(env, home); }});
//   ing.Start(daemon_ctx, *tasks);  // on the daemon's task loop
//   supervisor.OnAgentHook([&](auto& e, auto& s) { ing.Hook(e, s); });
//   auto found = ing.Import(call_ctx);  // served in one of its steps
//
// The ingester learns transcript paths from hook events, reads a session's
// transcripts 2 s after its agent stops, sweeps the transcripts of working
// sessions every minute, and at start imports earlier sessions once and
// catches up on every file it knows. Each read of at most 16 MiB is
// committed with its new cursor in one store transaction. The files of a
// batch (an import, a catch-up, a session's files) are read on a few
// threads started for the batch; their reads are committed on the step's
// thread in file order, as one thread would.
//
// The work is done in steps on the task loop's workers (reads block on
// files), one step at a time, woken by hooks, imports and timers on the
// loop; the steps are the only ones that read transcripts or write usage
// rows. Hook and Import may be called from any thread; Hook never blocks
// (a full queue of 256 drops the event and counts it), Import waits for a
// step to serve it.
// Nothing here stops the ingester: file and store errors are logged and the
// work goes on. Logs never carry transcript paths in their "reason" key.
#ifndef CORVANE_USAGE_INGEST_H_
#define CORVANE_USAGE_INGEST_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/clock/time.h"
#include "core/internal/ctx/after_func.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/hooks/event.h"
#include "core/internal/log/logger.h"
#include "core/internal/loop/task_loop.h"
#include "core/internal/store/store.h"

namespace corvane::usage {

inline const errs::Error ErrStopped = errs::New("usage ingester stopped");

inline constexpr size_t kHookQueue = 256;
inline constexpr int64_t kReadBudget = 16777216;
inline constexpr clock::Duration kSkew = std::chrono::minutes(2);
inline constexpr clock::Duration kCatchUp = std::chrono::hours(24 * 35);
inline constexpr clock::Duration kImportWindow = std::chrono::hours(24 * 30);
inline constexpr int kIdleSweeps = 10;

// The transcript folders of the two agents.
struct Roots {
  std::string Claude;
  std::string Codex;
};

// Both roots from one environment list ("NAME=value") and the home folder.
Roots RootsFromEnv(const std::vector<std::string>& env, std::string_view home);

// The folder a transcript of agent must lie in, once the path has passed
// transcript::ValidatePath against it. "unknown agent" for an agent other
// than "claude" and "codex".
errs::Result<std::string> ValidateTranscript(const Roots& roots, std::string_view agent, std::string_view path);

struct IngestConfig {
  store::Store* Store = nullptr;                // required
  std::function<usage::Roots()> Roots;          // required; called at each use
  log::Logger Log = log::Default();
  clock::Duration Debounce{0};                  // 0 or less: 2 s
  clock::Duration Sweep{0};                     // 0 or less: 60 s
  std::function<clock::Time()> Now;             // empty: the system clock
  int Readers = 0;  // threads reading transcripts of a batch; 0 or less: DefaultReaders()
};

struct ImportResult {
  int64_t Files = 0;      // transcripts found and registered
  int64_t Responses = 0;  // usage rows inserted as new
};

class Ingester {
 public:
  explicit Ingester(IngestConfig config);
  ~Ingester();
  Ingester(const Ingester&) = delete;
  Ingester& operator=(const Ingester&) = delete;

  // Queues the event with the session's row (ID and WorkspaceID are used),
  // without ever blocking. An event without an agent session id is ignored.
  void Hook(const hooks::Event& event, const store::Session& session);

  // Starts the ingester's work on tasks: the first import, the catch-up,
  // then hooks, due reads, sweeps and imports until ctx ends. Returns at
  // once. Call once; end ctx, then stop tasks, before this object goes.
  void Start(const ctx::Context& ctx, loop::TaskLoop& tasks);

  // Finds the transcripts of every agent session the store knows, registers
  // them and reads them, in a step. ErrStopped once the work has ended (or
  // when it ends while waiting); ctx's error when ctx ends first, which
  // also cancels the import in progress.
  errs::Result<ImportResult> Import(const ctx::Context& ctx);

  // Hook events lost to a full queue and not yet reported.
  uint64_t Dropped() const { return dropped_.load(); }

 private:
  struct Queued;
  struct ImportRequest;
  struct Task;

  // Runs what is queued and due, then sets a timer for what comes due
  // next; on a worker, one at a time.
  void Step();
  // Queues a step unless one is queued or running.
  void KickLocked();

  IngestConfig cfg_;
  std::atomic<uint64_t> dropped_{0};
  loop::TaskLoop* tasks_ = nullptr;  // guarded by mu_
  std::unique_ptr<Task> task_;        // set under mu_, then the steps' own
  bool started_ = false;        // the steps' own
  std::optional<std::chrono::steady_clock::time_point> next_sweep_;  // the steps' own

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Queued> hooks_;
  std::deque<std::shared_ptr<ImportRequest>> imports_;
  bool stopped_ = false;
  bool scheduled_ = false;  // a step is queued or running
  uint64_t timer_gen_ = 0;  // the timer that may wake a step
  ctx::Registration wake_;  // kicks a last step when the context ends
};

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_INGEST_H_
