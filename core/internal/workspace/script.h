// ScriptRecord: what one run of a project's setup or teardown script did.
// Scripts: the runner of those scripts.
//
// The Manager makes one Scripts over its State and keeps it for its whole
// life; creation, setup and removal run their scripts through it.
//
//   auto rec = scripts.Run("setup", eff.SetupBody, s.c.SetupTimeout, row);
//   if (!rec.ok()) ...;  // the script could not be prepared
//   bool ok = rec->ExitCode == 0 && !rec->TimedOut;
//
// Thread safety: any thread at once; it takes none of the state's locks,
// so it may not be called with State::mu held (a script runs for minutes).
#ifndef CORVANE_WORKSPACE_SCRIPT_H_
#define CORVANE_WORKSPACE_SCRIPT_H_

#include <string>

#include "core/internal/clock/duration.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/store.h"

namespace corvane::workspace {

struct ScriptRecord {
  std::string Script{};  // "setup" or "teardown"
  // 0 on success, else the exit status; -1 when killed by a signal, timed
  // out or not started.
  int ExitCode = -1;
  bool TimedOut = false;
  // The last kOutputMax bytes of standard output and error, interleaved,
  // followed by the runner's own notes; valid UTF-8.
  std::string Output{};
};

struct State;

class Scripts {
 public:
  explicit Scripts(State& s) : s_(s) {}

  // Runs body as the script name in the workspace's folder, in its own
  // process group, with the workspace's environment (State::Env), under
  // the daemon's context and the time limit; records the run (Record).
  // An error only when the script could not be prepared; a script that
  // fails, times out or is cut off by shut-down is a record saying so.
  errs::Result<ScriptRecord> Run(const std::string& name, const std::string& body, clock::Duration limit,
                                 const store::Workspace& row);

  // Appends the run's "workspace.script" record to the event log (never
  // published); nothing without a bus; failures are only logged.
  void Record(const ScriptRecord& rec, const store::Workspace& row);

 private:
  State& s_;
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_SCRIPT_H_
