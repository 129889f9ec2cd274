// Reserving a new worktree before git makes it, and undoing the
// reservation when the add fails.
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "core/internal/clock/time.h"
#include "core/internal/ids/ids.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/sys/error.h"
#include "core/internal/workspace/placement.h"
#include "core/internal/workspace/reserve.h"
#include "core/internal/workspace/state.h"
#include "corvane/v1/event.pb.h"

namespace corvane::workspace {

errs::Result<store::Workspace> Reservations::ReserveWorktree(const ctx::Context& ctx, const store::Project& project,
                                                        const Reservation& r) {
  // RefuseTaken rejects a path that already exists, so this call must leave the final folder
  // itself unmade.
  auto path = WorktreePath(r.Slug, /*create=*/true, project);
  if (!path.ok()) return path.error();

  std::lock_guard lock(s_.mu);
  // The lock is held from this check until the row is stored and marked busy, so two reservations
  // cannot both find the same name or path free.
  if (errs::Error err = RefuseTaken(ctx, project, r.Slug, *path, r.Branch, r.Mode)) return err;
  store::Workspace row;
  row.ID = ids::New();
  row.ProjectID = project.ID;
  row.Kind = std::string(kKindWorktree);
  row.Name = r.Slug;
  row.Path = *path;
  row.Branch = r.Branch;
  row.Status = std::string(kStatusSettingUp);
  // Truncation drops what is below a millisecond, so 1.2345678 s becomes 1.234 s. RecordBranch
  // below gets this same value.
  row.CreatedAt = clock::Now().Truncate(std::chrono::milliseconds(1));
  // This flag later decides whether UndoWorktreeAdd and Removal may delete the branch.
  row.CreatedBranch = r.Created;
  row.BaseRef = r.BaseRef;
  row.BaseCommit = r.BaseCommit;
  row.PRNumber = r.PRNumber;
  if (errs::Error err = s_.c.Store->Workspaces().CreateWorkspace(ctx, row)) return err;
  // A row left behind here would make RefuseTaken reject the next try with the same name, hence
  // the delete on failure.
  if (errs::Error err = s_.c.Store->Branches().RecordBranch(ctx, row.ID, row.Branch, row.CreatedAt)) {
    (void)s_.c.Store->Workspaces().DeleteWorkspace(ctx, row.ID);
    return err;
  }
  // Git does not list the worktree yet, so Reconcile would mark the row "orphaned" if it were not
  // busy when the lock is released. The id is still busy on return.
  s_.busy.insert(row.ID);
  s_.PublishWorkspace(row);
  return row;
}

// Runs under the caller's lock and returns an empty error when the name, path and branch are all
// free. The store is asked first, then the disk, then git.
errs::Error Reservations::RefuseTaken(const ctx::Context& ctx, const store::Project& project, const std::string& slug,
                                 const std::string& path, const std::string& branch, BranchMode mode) {
  auto rows = s_.c.Store->Workspaces().Workspaces(ctx, project.ID);
  if (!rows.ok()) return rows.error();
  for (const store::Workspace& w : *rows) {
    // Names clash only between worktree workspaces, whereas a path clashes with a row of any kind.
    if ((w.Kind == kKindWorktree && w.Name == slug) || w.Path == path) {
      return errs::Errorf("{}: workspace {}", ErrExists, strfmt::Quote(slug));
    }
  }
  struct stat st;
  // lstat does not follow links, so a dangling symlink at the path also counts as taken.
  if (lstat(path.c_str(), &st) == 0) return errs::Errorf("{}: path {}", ErrExists, path);
  // Only ENOENT proves the path free; another failure, such as EACCES, leaves that unknown and is
  // returned.
  if (errno != ENOENT) return errs::Errorf("check worktree path: {}", sys::Errno("lstat " + path, errno));

  gitx::Git git = s_.Git();
  // In these two modes the branch may already exist. What matters is that no worktree has it
  // checked out, since git refuses a second checkout of one branch. The other modes need an unused
  // branch name.
  if (mode == BranchMode::kExistingBranch || mode == BranchMode::kForkPullRequest) {
    auto worktrees = git.Worktrees().Worktrees(ctx, project.Path);
    if (!worktrees.ok()) return errs::Errorf("list worktrees: {}", worktrees.error());
    for (const gitx::Worktree& w : *worktrees) {
      if (w.branch == branch) return errs::Errorf("{}: branch {} is checked out in {}", ErrExists, branch, w.path);
    }
    return {};
  }
  auto exists = git.Queries().BranchExists(ctx, project.Path, branch);
  if (!exists.ok()) return errs::Errorf("check branch: {}", exists.error());
  if (*exists) return errs::Errorf("{}: branch {}", ErrExists, branch);
  return {};
}

// Failures are logged and the later steps still run, so one leftover does not keep the others in
// place. The worktree goes before the branch because git will not delete a branch that is checked
// out.
void Reservations::UndoWorktreeAdd(const ctx::Context& ctx, const store::Project& project,
                                   const store::Workspace& row) {
  gitx::Git git = s_.Git();
  auto worktrees = git.Worktrees().Worktrees(ctx, project.Path);
  if (!worktrees.ok()) {
    s_.c.Log.Error("list worktrees after failed add", {{"workspace", row.ID}, {"err", worktrees.error()}});
  } else {
    for (const gitx::Worktree& w : *worktrees) {
      // If the add failed before git registered the worktree, nothing matches and the loop removes
      // nothing.
      if (w.path != row.Path) continue;
      if (errs::Error err = git.Worktrees().WorktreeRemove(ctx, project.Path, w.path, /*force=*/true)) {
        s_.c.Log.Error("remove worktree after failed add", {{"workspace", row.ID}, {"err", err}});
      }
    }
  }
  // A branch that existed before the reservation is left in place.
  if (row.CreatedBranch) {
    auto exists = git.Queries().BranchExists(ctx, project.Path, row.Branch);
    if (!exists.ok()) {
      s_.c.Log.Error("check branch after failed add", {{"workspace", row.ID}, {"err", exists.error()}});
    } else if (*exists) {
      // Without force git could refuse, for example when the base commit is not merged into the
      // current branch.
      auto deleted = git.Changes().DeleteBranch(ctx, project.Path, row.Branch, /*force=*/true);
      if (!deleted.ok()) {
        s_.c.Log.Error("delete branch after failed add", {{"workspace", row.ID}, {"err", deleted.error()}});
      }
    }
  }
  // While the row is still stored, no removal is announced, hence the return on failure.
  if (errs::Error err = s_.c.Store->Workspaces().DeleteWorkspace(ctx, row.ID)) {
    s_.c.Log.Error("delete workspace after failed add", {{"workspace", row.ID}, {"err", err}});
    return;
  }
  if (s_.c.Bus == nullptr) return;
  // ReserveWorktree has already published this workspace, so subscribers need the matching
  // removal.
  auto event = std::make_unique<v1::Event>();
  event->set_workspace_removed(row.ID);
  s_.c.Bus->Publish(std::move(event), /*durable=*/true);
}

}  // namespace corvane::workspace
