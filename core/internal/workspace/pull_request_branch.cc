// The git steps every pull-request workspace goes through: checking the
// record, fetching the head from origin, moving or creating the local
// branch, and tying a branch we made to its upstream.
#include <algorithm>

#include "core/internal/gitx/git.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/workspace/names.h"
#include "core/internal/workspace/pull_request_branch.h"
#include "core/internal/workspace/state.h"

namespace corvane::workspace {
namespace {

// Used for both fetches, the error texts and the branch configuration; FetchPullRequest spells
// "refs/remotes/origin/" out by hand, so a change here must be made there too.
constexpr char kRemote[] = "origin";

// A fork's head branch can have any name, even main, which the project may already use for
// something else, so a fork's work goes under its own local name.
std::string WorkingBranch(const PullRequest& pr) { return pr.Fork ? pr.LocalBranch : pr.HeadBranch; }

// Number 12 gives refs/pull/12/head. TieForkBranch stores this string and ForkBranchExists
// compares against it, so changing the format would make fork branches tied earlier look taken.
std::string MergeRef(const PullRequest& pr) { return fmt::format("refs/pull/{}/head", pr.Number); }

}  // namespace

// No other method here calls this, so it has to run before them. A same-repository request is done
// after the branch check: its LocalBranch is unused, and its HeadCommit may be empty because the
// fetched ref normally supplies the target.
errs::Error PullRequestBranches::CheckPullRequest(const ctx::Context& ctx, const store::Project& project,
                                      const PullRequest& pr) const {
  if (pr.Number <= 0) return errs::Errorf("{}: pull request number {}", ErrInvalid, pr.Number);
  if (errs::Error err = s_.CheckBranch(ctx, "pull request head branch", pr.HeadBranch, project)) return err;
  if (!pr.Fork) return {};
  auto valid = s_.ValidNewBranch(ctx, pr.LocalBranch, project);
  if (!valid.ok()) return errs::Errorf("check local branch name: {}", valid.error());
  if (!*valid) {
    return errs::Errorf("{}: local branch {} is not a valid branch name", ErrInvalid, strfmt::Quote(pr.LocalBranch));
  }
  // A fork's HeadCommit becomes the target as it stands and is later compared with the branch tip
  // as text, so a short form such as abc1234 would never match.
  if (!IsObjectName(pr.HeadCommit)) {
    return errs::Errorf("{}: pull request head {} is not a full commit hash", ErrInvalid,
                        strfmt::Quote(pr.HeadCommit));
  }
  return {};
}

// Ownership is read from the branch's merge entry, not its name or commits. False means the name
// is free; a branch that exists for another purpose is an error, so callers never move it.
errs::Result<bool> PullRequestBranches::ForkBranchExists(const ctx::Context& ctx, const store::Project& project,
                                             const PullRequest& pr) const {
  gitx::Git git = s_.Git();
  auto exists = git.Queries().BranchExists(ctx, project.Path, pr.LocalBranch);
  if (!exists.ok()) return errs::Errorf("check branch: {}", exists.error());
  if (!*exists) return false;
  auto merge = git.Changes().BranchConfig(ctx, project.Path, pr.LocalBranch, "merge");
  if (!merge.ok()) return errs::Errorf("read branch config: {}", merge.error());
  // For request 12, both a branch with no merge entry and one holding refs/pull/13/head fall
  // through to the refusal.
  if (merge->has_value() && **merge == MergeRef(pr)) return true;
  return errs::Errorf("{}: branch {} is not a checkout of pull request #{}", ErrBranchTaken,
                      strfmt::Quote(pr.LocalBranch), pr.Number);
}

errs::Result<PullRequestBranches::FetchedPullRequest> PullRequestBranches::FetchPullRequest(const ctx::Context& ctx,
                                                                    const store::Project& project,
                                                                    const PullRequest& pr) const {
  gitx::Git git = s_.Git();
  FetchedPullRequest out;
  if (pr.Fork) {
    // Asked before the fetch, so a name that is taken is refused without contacting origin.
    auto exists = ForkBranchExists(ctx, project, pr);
    if (!exists.ok()) return exists.error();
    if (errs::Error err = git.Changes().FetchPullHead(ctx, project.Path, kRemote, pr.Number)) {
      return errs::Errorf("fetch {} pull request {}: {}", kRemote, pr.Number, err);
    }
    // The fetch brings whatever the pull ref holds now, while the record names the commit seen at
    // lookup. After a force-push in between, that commit may be absent, and going on would leave a
    // target git cannot resolve.
    auto has = git.Queries().HasCommit(ctx, project.Path, pr.HeadCommit);
    if (!has.ok()) return errs::Errorf("check pull request head: {}", has.error());
    if (!*has) {
      return errs::Errorf("pull request {} head {} is not on {}; refresh the pull request and try again", pr.Number,
                          pr.HeadCommit, kRemote);
    }
    out.target = pr.HeadCommit;
    out.exists = *exists;
    return out;
  }
  const std::string& b = pr.HeadBranch;
  if (errs::Error err = git.Changes().FetchBranchNoTags(ctx, project.Path, kRemote, b)) {
    return errs::Errorf("fetch {} {}: {}", kRemote, b, err);
  }
  const std::string ref = "refs/remotes/origin/" + b;
  auto commit = git.Queries().ResolveCommit(ctx, project.Path, ref);
  if (!commit.ok()) return errs::Errorf("resolve {}: {}", ref, commit.error());
  // An unresolved ref is an empty value rather than an error. Then tracked stays false, which
  // later makes PreparePullRequestBranch create the branch itself instead of leaving it to a
  // track-mode add.
  if (commit->has_value()) {
    out.target = **commit;
    out.tracked = true;
  } else {
    auto head = FetchedHeadWithoutRef(ctx, project, pr);
    if (!head.ok()) return head.error();
    out.target = std::move(*head);
  }
  auto exists = git.Queries().BranchExists(ctx, project.Path, b);
  if (!exists.ok()) return errs::Errorf("check branch: {}", exists.error());
  out.exists = *exists;
  return out;
}

// Fallback for a fetch that succeeded without leaving a remote-tracking ref. It logs what refs
// exist for the branch, even when it then recovers, and accepts the recorded head only if that
// commit is present locally.
errs::Result<std::string> PullRequestBranches::FetchedHeadWithoutRef(const ctx::Context& ctx,
                                                                      const store::Project& project,
                                                         const PullRequest& pr) const {
  gitx::Git git = s_.Git();
  auto refs = git.Queries().ShowBranchRefs(ctx, project.Path, pr.HeadBranch);
  s_.c.Log.Warn("fetch left no remote-tracking branch for a pull request",
              {{"repo", project.Path},
               {"branch", pr.HeadBranch},
               {"number", pr.Number},
               {"show_ref", refs.ok() ? *refs : refs.error().message()}});
  // CheckPullRequest does not validate this field for a same-repository request, so an empty or
  // short value is kept from git here and ends in the refusal below.
  if (IsObjectName(pr.HeadCommit)) {
    auto has = git.Queries().HasCommit(ctx, project.Path, pr.HeadCommit);
    if (!has.ok()) return errs::Errorf("check pull request head: {}", has.error());
    if (*has) return pr.HeadCommit;
  }
  return errs::Errorf("{}: The branch of pull request #{} ({}) is not on {} as fetched; refresh the list and try again",
                      ErrInvalid, pr.Number, strfmt::Quote(pr.HeadBranch), kRemote);
}

// Returns the current tip, not the target, because MovePullRequestBranch needs it as the expected
// old value. It changes nothing itself.
errs::Result<std::string> PullRequestBranches::CheckBranchMovable(const ctx::Context& ctx,
                                                                   const store::Project& project,
                                                      const PullRequest& pr, const std::string& target) const {
  const std::string w = WorkingBranch(pr);
  auto tip = s_.CommitOf(ctx, "refs/heads/" + w, project);
  if (!tip.ok()) return tip.error();
  if (*tip == target) return *tip;
  auto ancestor = s_.Git().Queries().IsAncestor(ctx, project.Path, *tip, target);
  if (!ancestor.ok()) return errs::Errorf("compare {} with the pull request head: {}", w, ancestor.error());
  if (*ancestor) return *tip;
  // After a force-push from A to B, A is no ancestor of B. If A was recorded as a head of this
  // request, the branch holds only the request's own earlier commits and may move; a local commit
  // on top of A is not in the list and is refused.
  auto heads = s_.c.Store->Forge().PRHeads(ctx, project.ID, pr.Number);
  if (!heads.ok()) return heads.error();
  if (std::find(heads->begin(), heads->end(), *tip) != heads->end()) return *tip;
  return errs::Errorf("{}: branch {}", ErrBranchDiverged, strfmt::Quote(w));
}

errs::Error PullRequestBranches::MovePullRequestBranch(const ctx::Context& ctx, const store::Project& project,
                                           const PullRequest& pr, const std::string& target) const {
  auto tip = CheckBranchMovable(ctx, project, pr, target);
  if (!tip.ok()) return tip.error();
  if (*tip == target) return {};
  const std::string w = WorkingBranch(pr);
  // Passing the checked tip closes the gap between check and move: a commit added to the branch
  // meanwhile must not be overwritten.
  if (errs::Error err = s_.Git().Changes().UpdateBranch(ctx, project.Path, w, target, *tip)) {
    return errs::Errorf("move branch {}: {}", w, err);
  }
  return {};
}

// The fetch result picks one of three ways. An existing branch is moved to the target; a missing
// one with a remote-tracking ref is left for the worktree add to create; any other missing one is
// created here at the target. Configuration is not written in any of them.
errs::Result<PullRequestBranches::PullRequestBranch> PullRequestBranches::PreparePullRequestBranch(
    const ctx::Context& ctx, const store::Project& project, const PullRequest& pr) const {
  auto fetched = FetchPullRequest(ctx, project, pr);
  if (!fetched.ok()) return fetched.error();
  if (fetched->exists) {
    if (errs::Error err = MovePullRequestBranch(ctx, project, pr, fetched->target)) return err;
    return PullRequestBranch{.mode = BranchMode::kExistingBranch, .commit = fetched->target, .created = false};
  }
  // No branch exists yet at this point, though created is already true.
  if (fetched->tracked) {
    return PullRequestBranch{.mode = BranchMode::kTrackBranch, .commit = fetched->target, .created = true};
  }
  // Reached by a new fork branch, and by a same-repository branch whose head was found only
  // through FetchedHeadWithoutRef. The mode is kExistingBranch because the branch exists once this
  // succeeds.
  const std::string w = WorkingBranch(pr);
  if (errs::Error err = s_.Git().Changes().UpdateBranch(ctx, project.Path, w, fetched->target, "")) {
    return errs::Errorf("create branch {}: {}", w, err);
  }
  return PullRequestBranch{.mode = BranchMode::kExistingBranch, .commit = fetched->target, .created = true};
}

// Entries are written in order and a failure leaves the earlier ones in place. With merge last, a
// newly made branch that was only partly tied is not yet recognised by ForkBranchExists.
errs::Error PullRequestBranches::TieForkBranch(const ctx::Context& ctx, const store::Project& project,
                                   const PullRequest& pr) const {
  gitx::Git git = s_.Git();
  const std::pair<const char*, std::string> entries[] = {
      {"remote", kRemote}, {"pushRemote", kRemote}, {"merge", MergeRef(pr)}};
  for (const auto& [key, value] : entries) {
    if (errs::Error err = git.Changes().SetBranchConfig(ctx, project.Path, pr.LocalBranch, key, value)) {
      return errs::Errorf("set branch config: {}", err);
    }
  }
  return {};
}

// The same-repository entries go on HeadBranch and merge with refs/heads/<branch>, so no
// pushRemote is needed to tell push from pull.
errs::Error PullRequestBranches::TieCheckoutBranch(const ctx::Context& ctx, const store::Project& project,
                                       const PullRequest& pr) const {
  if (pr.Fork) return TieForkBranch(ctx, project, pr);
  gitx::Git git = s_.Git();
  const std::pair<const char*, std::string> entries[] = {{"remote", kRemote},
                                                         {"merge", "refs/heads/" + pr.HeadBranch}};
  for (const auto& [key, value] : entries) {
    if (errs::Error err = git.Changes().SetBranchConfig(ctx, project.Path, pr.HeadBranch, key, value)) {
      return errs::Errorf("set branch config: {}", err);
    }
  }
  return {};
}

}  // namespace corvane::workspace
