// Switching the project's own checkout to a pull request's branch.
#include "core/internal/workspace/checkout_pull_request.h"

#include "core/internal/clock/time.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/sync/deferred.h"
#include "core/internal/workspace/pull_request_branch.h"
#include "core/internal/workspace/state.h"

namespace corvane::workspace {

// Runs in two stages. The checks come first and change no branch: project, claim, uncommitted
// changes, pull request, remote and worktrees. Then the head is fetched and one of three routes
// brings the checkout to it: fast-forward the current branch, move an existing branch and switch,
// or create the branch.
errs::Result<PullRequestCheckout::CheckedOut> PullRequestCheckout::CheckOutPullRequest(const ctx::Context& ctx,
                                                                                       const std::string& project_id,
                                                                                       const PullRequest& pr) {
  auto project = s_.c.Store->Projects().Project(ctx, project_id);
  if (!project.ok()) return project.error();
  if (project->BaseBranch.empty()) {
    return errs::Errorf("{}: {} is not a git repository, only a checkout is possible", ErrInvalid, project->Path);
  }
  auto checkout = CheckoutWorkspace(ctx, *project);
  if (!checkout.ok()) return checkout.error();
  if (errs::Error err = s_.Claim(*checkout)) return err;
  // Gives the claim back on every return below, errors included. It is set up only after Claim
  // succeeded, so a claim held by another operation is not released here.
  sync::Deferred release([&] { s_.Release(checkout->ID); });

  gitx::Git git = s_.Git();
  auto dirty = git.Queries().Dirty(ctx, project->Path);
  if (!dirty.ok()) return errs::Errorf("check checkout status: {}", dirty.error());
  if (*dirty) return ErrDirty;
  if (errs::Error err = prs_.CheckPullRequest(ctx, *project, pr)) return err;
  auto origin = git.Queries().RemoteExists(ctx, project->Path, "origin");
  if (!origin.ok()) return errs::Errorf("list remotes: {}", origin.error());
  if (!*origin) {
    return errs::Errorf("{}: {} has no {} remote to fetch the pull request from", ErrInvalid, project->Name,
                        "origin");
  }
  auto current = git.Queries().CurrentBranch(ctx, project->Path);
  if (!current.ok()) return errs::Errorf("read current branch: {}", current.error());
  const std::string w = pr.Fork ? pr.LocalBranch : pr.HeadBranch;
  if (pr.Fork) {
    // Only a failure matters at this point; the yes or no is not used, and fetched->exists picks
    // the route later.
    auto exists = prs_.ForkBranchExists(ctx, *project, pr);
    if (!exists.ok()) return exists.error();
  }
  // Git refuses to switch to a branch that another worktree has checked out, so this is found out
  // before the fetch. When the checkout is already on the branch the search is skipped, as it
  // would find the checkout itself.
  if (*current != w) {
    auto worktrees = git.Worktrees().Worktrees(ctx, project->Path);
    if (!worktrees.ok()) return errs::Errorf("list worktrees: {}", worktrees.error());
    for (const gitx::Worktree& t : *worktrees) {
      if (t.branch == w) return errs::Errorf("{}: branch {} is checked out in {}", ErrExists, w, t.path);
    }
  }

  // From here on the repository and the store change together; a caller that goes away must not
  // stop the work between the switch and its recording.
  const ctx::Context work = ctx::WithoutCancel(ctx);
  auto fetched = prs_.FetchPullRequest(work, *project, pr);
  if (!fetched.ok()) return fetched.error();
  const std::string& target = fetched->target;
  // The branch is checked out, so moving its ref alone would leave the files at the old commit;
  // the merge moves both. If the tip already equals the target there is nothing to do.
  if (*current == w) {
    auto tip = prs_.CheckBranchMovable(work, *project, pr, target);
    if (!tip.ok()) return tip.error();
    if (*tip != target) {
      // A checked-out branch is only ever fast-forwarded.
      auto ancestor = git.Queries().IsAncestor(work, project->Path, *tip, target);
      if (!ancestor.ok()) return errs::Errorf("compare {} with the pull request head: {}", w, ancestor.error());
      // With history A, B, C and target C, a tip at A is an ancestor and moves forward. A tip with
      // its own commit on top of A is not, and the checkout is left as it was.
      if (!*ancestor) return errs::Errorf("{}: branch {}", ErrBranchDiverged, strfmt::Quote(w));
      if (errs::Error err = git.Changes().MergeFFOnly(work, project->Path, target)) {
        return errs::Errorf("fast-forward {}: {}", w, err);
      }
    }
  } else if (fetched->exists) {
    // The branch exists but is not checked out here, so its ref can move first; the switch then
    // brings the files straight to the target.
    if (errs::Error err = prs_.MovePullRequestBranch(work, *project, pr, target)) return err;
    if (errs::Error err = git.Changes().Switch(work, project->Path, w)) return errs::Errorf("switch to {}: {}", w, err);
  } else if (errs::Error err = CreateCheckoutBranch(work, *project, pr, target)) {
    return err;
  }
  // By now the switch has happened, so a failure to record the head is logged and does not turn
  // the result into an error.
  if (errs::Error err = s_.c.Store->Forge().RecordPRHead(work, project->ID, pr.Number, target, clock::Now())) {
    s_.c.Log.Error("record pull request head", {{"workspace", checkout->ID}, {"err", err}});
  }
  auto row = FollowCheckoutBranch(work, *checkout, w);
  if (!row.ok()) return row.error();
  // current was read before the switch, so it still names the branch the checkout came from; it
  // equals the new one when only a fast-forward was needed.
  return CheckedOut{.Workspace = std::move(*row), .FromBranch = *current};
}

errs::Result<store::Workspace> PullRequestCheckout::CheckoutWorkspace(const ctx::Context& ctx,
                                                                      const store::Project& project) {
  auto rows = s_.c.Store->Workspaces().Workspaces(ctx, project.ID);
  if (!rows.ok()) return rows.error();
  for (const store::Workspace& w : *rows) {
    if (w.Kind == kKindCheckout) return w;
  }
  return errs::Errorf("{}: project {} has no checkout workspace", ErrInvalid, project.Name);
}

// The order is create, tie, switch, and failed holds the first error of the last two steps. A
// failed tie skips the switch.
errs::Error PullRequestCheckout::CreateCheckoutBranch(const ctx::Context& ctx, const store::Project& project,
                                                      const PullRequest& pr, const std::string& target) {
  gitx::Git git = s_.Git();
  const std::string w = pr.Fork ? pr.LocalBranch : pr.HeadBranch;
  if (errs::Error err = git.Changes().UpdateBranch(ctx, project.Path, w, target, "")) {
    return errs::Errorf("create branch {}: {}", w, err);
  }
  errs::Error failed = prs_.TieCheckoutBranch(ctx, project, pr);
  if (!failed) {
    if (errs::Error err = git.Changes().Switch(ctx, project.Path, w)) failed = errs::Errorf("switch to {}: {}", w, err);
  }
  if (!failed) return {};
  // Undoes the creation so that a later attempt does not meet a leftover branch. If the deletion
  // fails too, that is only logged, and the caller gets the error that caused it.
  if (errs::Error err = git.Changes().DeleteBranchRef(ctx, project.Path, w, target)) {
    s_.c.Log.Error("delete pull request branch after failed checkout", {{"branch", w}, {"err", err}});
  }
  return failed;
}

errs::Result<store::Workspace> PullRequestCheckout::FollowCheckoutBranch(const ctx::Context& ctx,
                                                                         const store::Workspace& checkout,
                                                                         const std::string& branch) {
  std::lock_guard lock(s_.mu);
  // Reads the row again under the lock, because the one passed in was loaded before the fetch and
  // may be out of date.
  auto row = s_.c.Store->Workspaces().Workspace(ctx, checkout.ID);
  if (!row.ok()) return row.error();
  // Nothing changed, so nothing is recorded or published.
  if (row->Branch == branch) return *row;
  // Passes both the branch just read and the new one; only a reported change adds a branch record,
  // and a failure of that record is logged without undoing the change.
  auto changed = s_.c.Store->Branches().SetWorkspaceBranch(ctx, row->ID, row->Branch, branch);
  if (!changed.ok()) return changed.error();
  if (*changed) {
    if (errs::Error err = s_.c.Store->Branches().RecordBranch(ctx, row->ID, branch, clock::Now())) {
      s_.c.Log.Error("record branch", {{"workspace", row->ID}, {"err", err}});
    }
  }
  // Loads the row once more so that what is published and returned is what the store now holds,
  // whether or not this call changed it.
  auto now = s_.c.Store->Workspaces().Workspace(ctx, row->ID);
  if (!now.ok()) return now.error();
  s_.PublishWorkspace(*now);
  return *now;
}

}  // namespace corvane::workspace
