// PullRequestBranches: the git steps every pull-request workspace goes
// through: checking the record, fetching the head from origin, moving or
// creating the local branch, and tying a branch we made to its upstream.
//
// The working branch is LocalBranch for a fork, else HeadBranch; a fork's
// merge ref is refs/pull/<n>/head. The Manager owns one; every method may
// be called from any thread and takes no lock.
//
//   PullRequestBranches prs(state);
//   auto prepared = prs.PreparePullRequestBranch(ctx, project, pr);
#ifndef CORVANE_WORKSPACE_PULL_REQUEST_BRANCH_H_
#define CORVANE_WORKSPACE_PULL_REQUEST_BRANCH_H_

#include <string>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/store.h"
#include "core/internal/workspace/names.h"
#include "core/internal/workspace/pull_request.h"

namespace corvane::workspace {

struct State;

class PullRequestBranches {
 public:
  // state outlives the object.
  explicit PullRequestBranches(State& state) : s_(state) {}
  PullRequestBranches(const PullRequestBranches&) = delete;
  PullRequestBranches& operator=(const PullRequestBranches&) = delete;

  // ErrInvalid "pull request number %d", the "pull request head branch"
  // refusals of CheckBranch, and for a fork "local branch %q is not a valid
  // branch name" and "pull request head %q is not a full commit hash".
  errs::Error CheckPullRequest(const ctx::Context& ctx, const store::Project& project,
                               const PullRequest& pr) const;
  // Whether the fork's local branch exists, tied to this pull request;
  // ErrBranchTaken "branch %q is not a checkout of pull request #%d" when it
  // exists for anything else.
  errs::Result<bool> ForkBranchExists(const ctx::Context& ctx, const store::Project& project,
                                      const PullRequest& pr) const;
  struct FetchedPullRequest {
    std::string target{};  // the head commit, present locally
    bool exists = false;   // the working branch exists locally
    bool tracked = false;  // origin/<head branch> was fetched (same repository)
  };
  // Fetches the pull head (fork) or the head branch (same repository) from
  // origin. "pull request %d head %s is not on origin; ..." when a fork's
  // head did not come; ErrInvalid "The branch of pull request #%d (%q) is
  // not on origin as fetched; ..." when neither ref nor head is present.
  errs::Result<FetchedPullRequest> FetchPullRequest(const ctx::Context& ctx, const store::Project& project,
                                                    const PullRequest& pr) const;
  errs::Result<std::string> FetchedHeadWithoutRef(const ctx::Context& ctx, const store::Project& project,
                                                  const PullRequest& pr) const;
  // The working branch's tip when moving it to target loses nothing (equal,
  // a fast-forward, or a recorded head of the pull request); else
  // ErrBranchDiverged "branch %q".
  errs::Result<std::string> CheckBranchMovable(const ctx::Context& ctx, const store::Project& project,
                                               const PullRequest& pr, const std::string& target) const;
  // Moves the existing working branch to target, guarded on the tip checked.
  errs::Error MovePullRequestBranch(const ctx::Context& ctx, const store::Project& project,
                                    const PullRequest& pr, const std::string& target) const;
  struct PullRequestBranch {
    BranchMode mode = BranchMode::kExistingBranch;
    std::string commit{};
    bool created = false;  // made here, or to be made by a track-mode add
  };
  // Fetches, then moves, leaves for tracking, or creates the working branch.
  errs::Result<PullRequestBranch> PreparePullRequestBranch(const ctx::Context& ctx, const store::Project& project,
                                                           const PullRequest& pr) const;
  // The branch configuration of a fork's local branch: remote, pushRemote,
  // merge; "set branch config: ..." at the first failure.
  errs::Error TieForkBranch(const ctx::Context& ctx, const store::Project& project, const PullRequest& pr) const;
  // A fork's entries, else remote and merge of the head branch.
  errs::Error TieCheckoutBranch(const ctx::Context& ctx, const store::Project& project,
                                const PullRequest& pr) const;
 private:
  State& s_;
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_PULL_REQUEST_BRANCH_H_
