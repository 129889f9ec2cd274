// Reconciler: brings the stored workspaces in line with git's own list of
// worktrees; Report is what one run found.
//
// The Manager owns one; the daemon runs it at start and on request. Every
// method may be called from any thread; a project is reconciled under the
// state's lock.
//
//   auto report = reconciler.Reconcile(ctx);
#ifndef CORVANE_WORKSPACE_RECONCILE_H_
#define CORVANE_WORKSPACE_RECONCILE_H_

#include <string>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/store.h"

namespace corvane::workspace {

// A git worktree under a project's worktree root that no workspace records.
struct UnknownWorktree {
  std::string ProjectID{};
  std::string Path{};    // as git lists it, cleaned
  std::string Branch{};  // empty for a detached HEAD
};

struct Report {
  // Workspaces this run newly marked "orphaned", in the order met.
  std::vector<std::string> Orphaned{};
  std::vector<UnknownWorktree> Unknown{};
};

struct State;

class Reconciler {
 public:
  // state outlives the object.
  explicit Reconciler(State& state) : s_(state) {}
  Reconciler(const Reconciler&) = delete;
  Reconciler& operator=(const Reconciler&) = delete;

  // Brings the workspaces of every git project in line with git's
  // worktrees: a worktree gone marks its workspace "orphaned" (reported
  // once), one back makes it "ready", an interrupted set-up or removal
  // becomes "failed", a branch switched by hand is taken over (and no
  // longer counts as created). Busy workspaces are left alone. Worktrees
  // under a project's worktree root that no workspace records are
  // reported. A project that fails is logged ("reconcile project") and
  // skipped; the error is returned only when ctx has ended, or when the
  // projects cannot be read.
  errs::Result<Report> Reconcile(const ctx::Context& ctx);

 private:
  // One project, entirely under the state's lock.
  errs::Error ReconcileProject(const ctx::Context& ctx, Report& report, const store::Project& project);

  State& s_;
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_RECONCILE_H_
