// Removal: taking a worktree workspace down.
//
// The Manager makes one Removal over its State and its Scripts and keeps
// it for its whole life; the daemon's workspace service calls it.
//
//   auto kept = removal.Remove(ctx, id, /*force=*/false);
//   if (!kept.ok()) return kept.error();  // e.g. ErrDirty: nothing changed
//   if (*kept) ...;  // the branch stayed: git found it not fully merged
//
// Thread safety: any thread at once. Admission holds the state's lock
// (State::mu) from its checks to marking the workspace busy and
// "removing"; the steps after it (stopping sessions, the teardown script,
// git) run without it, the workspace busy throughout.
#ifndef CORVANE_WORKSPACE_REMOVE_H_
#define CORVANE_WORKSPACE_REMOVE_H_

#include <string>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/store.h"
#include "core/internal/workspace/script.h"
#include "core/internal/workspace/sessions.h"

namespace corvane::workspace {

struct State;

class Removal {
 public:
  Removal(State& s, Scripts& scripts) : s_(s), scripts_(scripts) {}

  // Stops the workspace's sessions, runs the teardown script (skipped for
  // a tree from a pull-request ref; its failures never stop the removal),
  // removes the worktree (or prunes git's entry of an orphaned one),
  // deletes the branch the workspace made and the row, and publishes
  // workspace_removed. Returns true when the created branch was kept
  // because git found it not fully merged. Without force a worktree with
  // uncommitted changes, before or after the teardown, is kept. The
  // caller's cancellation is ignored once admitted. Errors: store errors
  // unchanged; ErrCheckout; ErrInvalid "workspace %s is busy"; "check
  // worktree status: ..."; ErrDirty; "stop sessions of %s: ..."; "remove
  // worktree: ..."; "prune worktrees: ..."; "check branch: ..."; "delete
  // branch: ..."; "delete workspace: ...". On any error after admission
  // the previous status is put back.
  errs::Result<bool> Remove(const ctx::Context& ctx, const std::string& id, bool force);

 private:
  struct Start {
    std::string previous{};              // the status before "removing"
    SessionStopper* sessions = nullptr;  // as set at admission
    store::Project project{};
    store::Workspace row{};  // in "removing"
  };
  // Admits the removal under the state's lock: marks the workspace busy and "removing".
  errs::Result<Start> Begin(const ctx::Context& ctx, const std::string& id, bool force);
  // The steps after admission; the caller restores the status on error.
  errs::Result<bool> Admitted(const ctx::Context& ctx, const Start& start, bool force);
  // Runs the approved teardown script; logs whatever keeps it from running.
  void Teardown(const ctx::Context& ctx, const store::Project& project, const store::Workspace& row);
  bool SkipsTeardown(const ctx::Context& ctx, const store::Project& project, const store::Workspace& row) const;
  // A review workspace whose branch holds nothing beyond a recorded head
  // of its pull request.
  bool ReviewFinished(const ctx::Context& ctx, const store::Project& project, const store::Workspace& row) const;

  State& s_;
  Scripts& scripts_;
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_REMOVE_H_
