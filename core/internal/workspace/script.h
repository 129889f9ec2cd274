// ScriptRecord: what one run of a project's setup or teardown script did.
// Scripts: the runner of those scripts, and the setup run again on request.
//
// The Manager makes one Scripts over its State and keeps it for its whole
// life; creation and removal run their scripts through it, and the
// daemon's workspace service asks it to run a workspace's setup again.
//
//   auto rec = scripts.Run("setup", eff.SetupBody, s.c.SetupTimeout, row);
//   if (!rec.ok()) ...;  // the script could not be prepared
//   bool ok = rec->ExitCode == 0 && !rec->TimedOut;
//
// Thread safety: any thread at once. Run and Record take none of the
// state's locks, so they may not be called with State::mu held (a script
// runs for minutes); RunSetup holds it only to admit the run and to set
// the status.
#ifndef CORVANE_WORKSPACE_SCRIPT_H_
#define CORVANE_WORKSPACE_SCRIPT_H_

#include <string>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/context.h"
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
  // s outlives the object.
  explicit Scripts(State& s) : s_(s) {}
  Scripts(const Scripts&) = delete;
  Scripts& operator=(const Scripts&) = delete;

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

  // Runs the workspace's setup script again (run_setup.cc): "setting_up"
  // and busy while it runs, then "ready" or "failed". A failing script is
  // no error: *row and *output tell. A "failed" workspace whose project has
  // no setup script becomes "ready" with no output. Refusals change
  // nothing: store errors; ErrInvalid "workspace %s is busy", "workspace %s
  // is <status>" (orphaned, removing), "the scripts of project %s need
  // approval", "project %s has no setup script"; State::Effective's errors.
  // From the start of the script on, the caller's cancellation is ignored.
  errs::Error RunSetup(const ctx::Context& ctx, const std::string& id, store::Workspace* row, std::string* output);

 private:
  State& s_;
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_SCRIPT_H_
