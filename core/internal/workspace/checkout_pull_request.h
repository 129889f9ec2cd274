// PullRequestCheckout: switching a project's own checkout workspace to the
// branch of a pull request, for reviewing it where the project lives.
//
// The Manager makes one over its State and its PullRequestBranches and
// keeps it for its whole life; the daemon's workspace service calls it.
//
//   auto done = checkout.CheckOutPullRequest(ctx, project_id, pr);
//   if (errs::Is(done.error(), ErrDirty)) ...;  // commit or stash first
//
// Thread safety: any thread at once. The checkout is claimed busy for the
// whole switch; the state's lock is held only to claim it and to record
// the branch, never across a fetch or a switch.
#ifndef CORVANE_WORKSPACE_CHECKOUT_PULL_REQUEST_H_
#define CORVANE_WORKSPACE_CHECKOUT_PULL_REQUEST_H_

#include <string>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/store.h"
#include "core/internal/workspace/pull_request.h"

namespace corvane::workspace {

struct State;
class PullRequestBranches;

class PullRequestCheckout {
 public:
  // Both outlive the object.
  PullRequestCheckout(State& s, PullRequestBranches& prs) : s_(s), prs_(prs) {}
  PullRequestCheckout(const PullRequestCheckout&) = delete;
  PullRequestCheckout& operator=(const PullRequestCheckout&) = delete;

  // What CheckOutPullRequest leaves behind.
  struct CheckedOut {
    store::Workspace Workspace{};  // the checkout's row after the switch
    std::string FromBranch{};      // the branch it was on; empty when detached
  };
  // Switches the project's checkout workspace to the pull request's branch
  // (the head branch, or a fork's local branch), fetching it from origin
  // and creating, moving or fast-forwarding it; records the head and the
  // branch and publishes the row when its branch changed. The checkout is
  // busy throughout. Errors: store errors unchanged; ErrInvalid "%s is not
  // a git repository, only a checkout is possible", "project %s has no
  // checkout workspace", "%s has no origin remote to fetch the pull request
  // from" and CheckPullRequest's; ErrNotReady "workspace %s is busy"; the
  // bare ErrDirty; ErrBranchTaken; ErrExists "branch %s is checked out in
  // %s"; ErrBranchDiverged "branch %q"; git failures as
  // "fetch ...", "switch to %s: ...", "fast-forward %s: ...". From the fetch
  // on the caller's cancellation is ignored.
  errs::Result<CheckedOut> CheckOutPullRequest(const ctx::Context& ctx, const std::string& project_id,
                                               const PullRequest& pr);

 private:
  // The project's first checkout workspace; ErrInvalid "project %s has no
  // checkout workspace".
  errs::Result<store::Workspace> CheckoutWorkspace(const ctx::Context& ctx, const store::Project& project);
  // Creates the working branch at target, ties it and switches to it; a
  // failed tie or switch deletes the branch again.
  errs::Error CreateCheckoutBranch(const ctx::Context& ctx, const store::Project& project, const PullRequest& pr,
                                   const std::string& target);
  // Brings the checkout's stored branch to branch, records and publishes it.
  errs::Result<store::Workspace> FollowCheckoutBranch(const ctx::Context& ctx, const store::Workspace& checkout,
                                                      const std::string& branch);

  State& s_;
  PullRequestBranches& prs_;
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_CHECKOUT_PULL_REQUEST_H_
