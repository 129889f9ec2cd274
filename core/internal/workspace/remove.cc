// Removal of a worktree workspace: admission, its sessions stopped, the
// teardown script, the worktree and the branch it made, then the row.
#include "core/internal/workspace/remove.h"

#include <sys/stat.h>

#include <memory>

#include "core/internal/workspace/manager.h"
#include "core/internal/workspace/state.h"
#include "corvane/v1/event.pb.h"

namespace corvane::workspace {

namespace {

// The path exists, links followed, and is a folder.
bool DirExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The row is read, checked and marked inside one hold of the lock, so two removals of the same
// workspace cannot both be admitted. An error return leaves the id out of the busy set, which is
// why Remove may return at once without a Release.
errs::Result<Removal::Start> Removal::Begin(const ctx::Context& ctx, const std::string& id,
                                                        bool force) {
  std::lock_guard lock(s_.mu);
  auto row = s_.c.Store->Workspaces().Workspace(ctx, id);
  if (!row.ok()) return row.error();
  if (row->Kind == kKindCheckout) return ErrCheckout;
  if (s_.busy.contains(id) || s_.starting.contains(id)) {
    return errs::Errorf("{}: workspace {} is busy", ErrInvalid, row->Name);
  }
  auto project = s_.c.Store->Projects().Project(ctx, row->ProjectID);
  if (!project.ok()) return project.error();
  // An orphaned row or a missing folder has no changes to lose, so the check is skipped for them
  // as it is under force.
  if (!force && row->Status != kStatusOrphaned && DirExists(row->Path)) {
    auto dirty = s_.Git().Queries().Dirty(ctx, row->Path);
    if (!dirty.ok()) return errs::Wrap(dirty.error(), "check worktree status");
    if (*dirty) return ErrDirty;
  }
  // Both values must be copied here: the status is about to be overwritten, and the sessions
  // pointer is used later, when the lock is no longer held.
  Start start{.previous = row->Status, .sessions = s_.sessions, .project = *project};
  // From this mark on Reconcile leaves the row alone; without it, "removing" would look like an
  // interrupted removal and become "failed".
  s_.busy.insert(id);
  auto removing = s_.SetStatusLocked(ctx, id, kStatusRemoving);
  if (!removing.ok()) {
    s_.busy.erase(id);
    return removing.error();
  }
  start.row = *removing;
  return start;
}

errs::Result<bool> Removal::Remove(const ctx::Context& caller, const std::string& id, bool force) {
  auto start = Begin(caller, id, force);
  if (!start.ok()) return start.error();
  // A caller who goes away does not stop a removal half done.
  const ctx::Context ctx = ctx::WithoutCancel(caller);
  auto kept = Admitted(ctx, *start, force);
  if (!kept.ok()) {
    // The restore comes before Release, because a row still in "removing" and no longer busy would
    // be marked "failed" by Reconcile. If the restore itself fails, the caller still gets the
    // error that stopped the removal.
    auto restored = s_.SetStatus(ctx, id, start->previous);
    if (!restored.ok()) s_.c.Log.Error("restore workspace status", {{"workspace", id}, {"err", restored.error()}});
  }
  s_.Release(id);
  return kept;
}

// The row goes last, so a failed step leaves something to retry. If deleting the branch fails
// after the worktree is gone, the next Remove finds no folder, prunes instead, and comes back to
// the branch.
errs::Result<bool> Removal::Admitted(const ctx::Context& ctx, const Start& start, bool force) {
  const store::Workspace& row = start.row;
  const store::Project& project = start.project;
  if (start.sessions != nullptr) {
    if (errs::Error err = start.sessions->StopWorkspace(ctx, row.ID)) {
      return errs::Errorf("stop sessions of {}: {}", row.Name, err);
    }
  }

  const gitx::Git git = s_.Git();
  // An orphaned workspace is never looked at on disk.
  if (start.previous != kStatusOrphaned && DirExists(row.Path)) {
    if (SkipsTeardown(ctx, project, row)) {
      s_.c.Log.Info("teardown skipped: tree from a pull request", {{"workspace", row.ID}});
    } else {
      Teardown(ctx, project, row);
    }
    if (!force) {
      // The teardown may have left changes behind.
      auto dirty = git.Queries().Dirty(ctx, row.Path);
      if (!dirty.ok()) return errs::Wrap(dirty.error(), "check worktree status");
      if (*dirty) return ErrDirty;
    }
    // Git is told to force even for an unforced removal, so the check just above is what protects
    // uncommitted changes and has to stay ahead of this call.
    if (errs::Error err = git.Worktrees().WorktreeRemove(ctx, project.Path, row.Path, /*force=*/true)) {
      return errs::Wrap(err, "remove worktree");
    }
  } else if (errs::Error err = git.Worktrees().WorktreePrune(ctx, project.Path)) {
    return errs::Wrap(err, "prune worktrees");
  }

  bool kept = false;
  // CreatedBranch is false once Reconcile has taken over a branch switched by hand. Such a branch
  // stays, and the result is still false.
  if (!row.Branch.empty() && row.CreatedBranch) {
    auto exists = git.Queries().BranchExists(ctx, project.Path, row.Branch);
    if (!exists.ok()) return errs::Wrap(exists.error(), "check branch");
    if (*exists) {
      bool forced = force || ReviewFinished(ctx, project, row);
      auto deleted = git.Changes().DeleteBranch(ctx, project.Path, row.Branch, forced);
      if (!deleted.ok()) return errs::Wrap(deleted.error(), "delete branch");
      // A branch git declines to delete is not an error: the row is still deleted and the caller
      // is told through the result.
      kept = !*deleted;
    }
  }

  if (errs::Error err = s_.c.Store->Workspaces().DeleteWorkspace(ctx, row.ID)) return errs::Wrap(err, "delete workspace");
  if (s_.c.Bus != nullptr) {
    auto event = std::make_unique<v1::Event>();
    event->set_workspace_removed(row.ID);
    s_.c.Bus->Publish(std::move(event), /*durable=*/true);
  }
  return kept;
}

void Removal::Teardown(const ctx::Context& ctx, const store::Project& project, const store::Workspace& row) {
  auto eff = s_.Effective(ctx, project);
  if (!eff.ok()) {
    s_.c.Log.Warn("teardown skipped: project config unreadable", {{"workspace", row.ID}, {"err", eff.error()}});
    return;
  }
  if (eff->TeardownBody.empty()) return;
  if (!eff->Approved) {
    s_.c.Log.Info("teardown skipped: scripts not approved", {{"workspace", row.ID}});
    return;
  }
  // Its exit status, time-out and output are the runner's record, and
  // never stop the removal.
  auto rec = scripts_.Run("teardown", eff->TeardownBody, s_.c.TeardownTimeout, row);
  if (!rec.ok()) s_.c.Log.Warn("teardown not run", {{"workspace", row.ID}, {"err", rec.error()}});
}

// When the origin of the tree cannot be established, the answer is true, so the script does not
// run. Without a pull request number the decision is left to FromPullRef.
bool Removal::SkipsTeardown(const ctx::Context& ctx, const store::Project& project,
                            const store::Workspace& row) const {
  if (row.PRNumber <= 0) return s_.FromPullRef(ctx, project, row);
  if (row.Branch.empty()) return true;
  auto merge = s_.Git().Changes().BranchConfig(ctx, project.Path, row.Branch, "merge");
  if (!merge.ok()) {
    s_.c.Log.Warn("read branch config of review workspace", {{"workspace", row.ID}, {"err", merge.error()}});
    return true;
  }
  // A merge value of "refs/heads/fix" gives false and the teardown runs; "refs/pull/7/head", or no
  // value, gives true.
  return !(merge->has_value() && (*merge)->starts_with("refs/heads/"));
}

// True lets Admitted force the branch deletion. Each failure here answers false, which leaves the
// decision to git's own merge check.
bool Removal::ReviewFinished(const ctx::Context& ctx, const store::Project& project,
                             const store::Workspace& row) const {
  if (row.PRNumber <= 0) return false;
  auto heads = s_.c.Store->Forge().PRHeads(ctx, project.ID, row.PRNumber);
  if (!heads.ok()) {
    s_.c.Log.Warn("read pull request heads", {{"workspace", row.ID}, {"err", heads.error()}});
    return false;
  }
  const gitx::Git git = s_.Git();
  auto tip = git.Queries().RevParse(ctx, project.Path, "refs/heads/" + row.Branch);
  if (!tip.ok() || !tip->has_value()) return false;
  for (const std::string& head : *heads) {  // newest first
    // Older heads matter after a force-push, when the newest may not contain the local tip. With
    // recorded heads C and B, a tip at B passes, while a local commit made on top of both is in
    // neither and keeps the branch. An error for one head only moves on to the next.
    auto ancestor = git.Queries().IsAncestor(ctx, project.Path, **tip, head);
    if (ancestor.ok() && *ancestor) return true;
  }
  return false;
}

}  // namespace corvane::workspace
