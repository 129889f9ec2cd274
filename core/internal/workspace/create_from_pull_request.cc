// A new worktree workspace made from a pull request: its branch brought in
// from origin, reserved under the pull request's number, tied, added and
// set up (a fork's is not).
#include "core/internal/workspace/create.h"

#include "core/internal/clock/time.h"
#include "core/internal/sync/deferred.h"
#include "core/internal/workspace/names.h"
#include "core/internal/workspace/placement.h"
#include "core/internal/workspace/pull_request_branch.h"
#include "core/internal/workspace/reserve.h"
#include "core/internal/workspace/state.h"

namespace corvane::workspace {

errs::Result<store::Workspace> Creation::CreateFromPullRequest(const ctx::Context& ctx, const std::string& given_slug,
                                                               const store::Project& project,
                                                               const workspace::Effective& eff, const PullRequest& pr,
                                                               CreateReport* report) {
  if (errs::Error err = prs_.CheckPullRequest(ctx, project, pr)) return err;
  gitx::Git git = s_.Git();
  auto origin = git.Queries().RemoteExists(ctx, project.Path, "origin");
  if (!origin.ok()) return errs::Errorf("list remotes: {}", origin.error());
  if (!*origin) {
    return errs::Errorf("{}: {} has no {} remote to fetch the pull request from", ErrInvalid, project.Name, "origin");
  }
  const std::string slug = given_slug.empty() ? PullRequestSlug(pr) : given_slug;
  // A fork's branch goes by LocalBranch from here on: the checks, the reservation, the worktree
  // and a deletion after a refusal all use this one name.
  const std::string branch = pr.Fork ? pr.LocalBranch : pr.HeadBranch;
  if (pr.Fork) {
    auto exists = prs_.ForkBranchExists(ctx, project, pr);
    if (!exists.ok()) return exists.error();
  }
  auto path = WorktreePath(slug, /*create=*/true, project);
  if (!path.ok()) return path.error();
  {
    // An early refusal, before a branch is prepared for nothing. The lock is dropped again before
    // PreparePullRequestBranch, so ReserveWorktree can still refuse and its failure has to be
    // handled below.
    std::lock_guard lock(s_.mu);
    if (errs::Error err =
            reservations_.RefuseTaken(ctx, project, slug, *path, branch, BranchMode::kExistingBranch)) {
      return err;
    }
  }
  auto prepared = prs_.PreparePullRequestBranch(ctx, project, pr);
  if (!prepared.ok()) return prepared.error();

  // With head branch "fix", a tracked branch gets the base "origin/fix" and one that is already
  // local gets "fix".
  Reservation r{.Slug = slug,
                .Branch = branch,
                .Mode = prepared->mode,
                .Created = prepared->created,
                .PRNumber = pr.Number,
                .BaseRef = prepared->mode == BranchMode::kTrackBranch ? "origin/" + branch : branch,
                .BaseCommit = prepared->commit};
  // True when the preparation itself has made the local branch. In kTrackBranch mode git makes it
  // only during the worktree add, so a refused reservation has no branch to delete.
  const bool made_here = prepared->mode == BranchMode::kExistingBranch && prepared->created;
  auto row = reservations_.ReserveWorktree(ctx, project, r);
  if (!row.ok()) {
    if (made_here) {
      // Runs without the caller's cancellation, so a request cancelled meanwhile still cleans up.
      // A failed deletion is only logged; the caller gets the reservation's error.
      errs::Error err = git.Changes().DeleteBranchRef(ctx::WithoutCancel(ctx), project.Path, branch, prepared->commit);
      if (err) s_.c.Log.Error("delete pull request branch after refused create", {{"branch", branch}, {"err", err}});
    }
    return row.error();
  }
  // Set up once the row exists, so that each return below releases the workspace, failures
  // included.
  sync::Deferred release([&] { s_.Release(row->ID); });
  const ctx::Context work = ctx::WithoutCancel(ctx);
  if (made_here) {
    // The row is reserved by now, so a failure here has to undo the reservation as a failed
    // worktree add does.
    if (errs::Error err = prs_.TieCheckoutBranch(work, project, pr)) {
      reservations_.UndoWorktreeAdd(work, project, *row);
      return err;
    }
  }
  if (errs::Error err = AddWorktree(work, r.Mode, project, *row)) return err;
  // Only logged on failure: the worktree stands already and the creation goes on without the
  // record.
  if (errs::Error err = s_.c.Store->Forge().RecordPRHead(work, project.ID, pr.Number, prepared->commit, clock::Now())) {
    s_.c.Log.Error("record pull request head", {{"workspace", row->ID}, {"err", err}});
  }
  std::string output;
  auto done = SetUpWorktree(work, output, project, eff, *row);
  // The fetch error is empty because a failed preparation has already ended the call.
  FillReport(output, r, "", report);
  return done;
}

}  // namespace corvane::workspace
