// Reservations: a new worktree's row, taken before git makes the worktree
// so that no second creation can claim its name, folder or branch, and
// undone when the add fails.
//
// The Manager owns one; every method may be called from any thread.
//
//   auto row = reservations.ReserveWorktree(ctx, project, r);  // busy
//   if (add failed) reservations.UndoWorktreeAdd(ctx, project, *row);
#ifndef CORVANE_WORKSPACE_RESERVE_H_
#define CORVANE_WORKSPACE_RESERVE_H_

#include <string>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/store.h"
#include "core/internal/workspace/create.h"
#include "core/internal/workspace/names.h"

namespace corvane::workspace {

struct State;

class Reservations {
 public:
  // state outlives the object.
  explicit Reservations(State& state) : s_(state) {}
  Reservations(const Reservations&) = delete;
  Reservations& operator=(const Reservations&) = delete;

  // Places the worktree, refuses what is taken and inserts the row in
  // "setting_up", busy; the caller releases it.
  errs::Result<store::Workspace> ReserveWorktree(const ctx::Context& ctx, const store::Project& project,
                                                 const Reservation& r);
  // ErrExists "workspace %q", "path %s", "branch %s is checked out in %s"
  // or "branch %s". Called with the state's lock held.
  errs::Error RefuseTaken(const ctx::Context& ctx, const store::Project& project, const std::string& slug,
                          const std::string& path, const std::string& branch, BranchMode mode);
  // Undoes a failed worktree add: the worktree, the branch it made, the
  // row; logs what fails and publishes workspace_removed.
  void UndoWorktreeAdd(const ctx::Context& ctx, const store::Project& project, const store::Workspace& row);

 private:
  State& s_;
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_RESERVE_H_
