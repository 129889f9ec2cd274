// The methods that change a repository. Every value that goes into a ref
// name or refspec is checked before git runs, every ref update names the
// value it replaces, and no ref update touches a checked-out branch.
#include <string>

#include "core/internal/gitx/git.h"
#include "core/internal/gitx/text_internal.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::gitx {
namespace {

// A remote follows the branch-name rules and also holds no slash: "origin" passes, "origin/x" is
// refused. It becomes one component of refs/remotes/<remote>/<branch>, where a slash would blur
// the end of the remote.
bool PlainRemote(const std::string& remote) { return PlainBranchName(remote) && remote.find('/') == std::string::npos; }

errs::Error InvalidFetch(const std::string& remote, const std::string& branch) {
  return internal::Refused(
      fmt::format("git fetch: invalid remote {} or branch {}", strfmt::Quote(remote), strfmt::Quote(branch)));
}

// One message covers a bad branch and a bad commit, for both UpdateBranch and DeleteBranchRef.
errs::Error InvalidRef(const std::string& branch) {
  return internal::Refused("git update-ref: invalid branch " + strfmt::Quote(branch) + " or commit");
}

// "branch.<branch>.<key>" for the three keys this layer reads and writes;
// the key is checked first.
errs::Result<std::string> BranchConfigKey(const std::string& branch, const std::string& key) {
  // The match is case-sensitive, although git ignores case in this last part of a key:
  // "pushRemote" passes, "pushremote" is refused.
  if (key != "merge" && key != "remote" && key != "pushRemote") {
    return internal::Refused("git config: unsupported branch key " + strfmt::Quote(key));
  }
  if (!PlainBranchName(branch)) return internal::Refused("git config: invalid branch " + strfmt::Quote(branch));
  return "branch." + branch + "." + key;
}

}  // namespace

errs::Error GitChanges::Fetch(const ctx::Context& ctx, const std::string& repo, const std::string& remote,
                       const std::string& branch) const {
  if (!PlainRemote(remote) || !PlainBranchName(branch)) return InvalidFetch(remote, branch);
  // The "+" lets the tracking ref follow a branch that was force-pushed. For origin and main this
  // gives "+refs/heads/main:refs/remotes/origin/main"; full names on both sides leave git nothing
  // to guess.
  std::string refspec = "+refs/heads/" + branch + ":refs/remotes/" + remote + "/" + branch;
  return internal::ErrorOf(git_->Run(ctx, repo, kTimeLimit, {"fetch", "--quiet", "--end-of-options", remote, refspec}));
}

// Same refspec and checks as Fetch, but --no-tags stops git from also bringing in tags that point
// into the fetched history.
errs::Error GitChanges::FetchBranchNoTags(const ctx::Context& ctx, const std::string& repo, const std::string& remote,
                                   const std::string& branch) const {
  if (!PlainRemote(remote) || !PlainBranchName(branch)) return InvalidFetch(remote, branch);
  std::string refspec = "+refs/heads/" + branch + ":refs/remotes/" + remote + "/" + branch;
  return internal::ErrorOf(
      git_->Run(ctx, repo, kTimeLimit, {"fetch", "--quiet", "--no-tags", "--end-of-options", remote, refspec}));
}

errs::Error GitChanges::FetchPullHead(const ctx::Context& ctx, const std::string& repo, const std::string& remote,
                               int64_t number) const {
  if (!PlainRemote(remote) || number <= 0) {
    return internal::Refused(
        fmt::format("git fetch: invalid remote {} or pull request {}", strfmt::Quote(remote), number));
  }
  // The refspec names no destination and FETCH_HEAD is not written, so a caller must already know
  // the commit it wants from the pull request.
  return internal::ErrorOf(git_->Run(ctx, repo, kTimeLimit,
                               {"fetch", "--quiet", "--no-tags", "--no-write-fetch-head", "--end-of-options", remote,
                                fmt::format("refs/pull/{}/head", number)}));
}

// update-ref moves a ref without touching index or files, so a worktree on that branch would
// suddenly show the difference as staged changes. A failure to list the worktrees is returned as
// an error too, which stops the callers before they change the ref.
errs::Error GitChanges::RefuseCheckedOut(const ctx::Context& ctx, const std::string& repo, const std::string& branch) const {
  auto worktrees = git_->Worktrees().Worktrees(ctx, repo);
  if (!worktrees.ok()) return worktrees.error();
  for (const Worktree& w : *worktrees) {
    if (w.branch == branch) {
      return internal::Refused("git update-ref: branch " + strfmt::Quote(branch) + " is checked out at " + w.path);
    }
  }
  return errs::Error();
}

// An empty old_commit tells update-ref that the branch must not exist yet, so the call only
// creates. Otherwise git moves the branch only while it still points at old_commit. The cheap
// checks come first, since RefuseCheckedOut already needs the worktree list.
errs::Error GitChanges::UpdateBranch(const ctx::Context& ctx, const std::string& repo, const std::string& branch,
                              const std::string& new_commit, const std::string& old_commit) const {
  if (!PlainBranchName(branch) || !FullObjectName(new_commit) || (!old_commit.empty() && !FullObjectName(old_commit))) {
    return InvalidRef(branch);
  }
  if (errs::Error err = RefuseCheckedOut(ctx, repo, branch)) return err;
  return internal::ErrorOf(
      git_->Run(ctx, repo, kTimeLimit, {"update-ref", "--end-of-options", "refs/heads/" + branch, new_commit, old_commit}));
}

errs::Error GitChanges::DeleteBranchRef(const ctx::Context& ctx, const std::string& repo, const std::string& branch,
                                 const std::string& expected_commit) const {
  // Unlike in UpdateBranch, the expected commit may not be empty: a deletion has to name the value
  // it removes.
  if (!PlainBranchName(branch) || !FullObjectName(expected_commit)) return InvalidRef(branch);
  if (errs::Error err = RefuseCheckedOut(ctx, repo, branch)) return err;
  return internal::ErrorOf(
      git_->Run(ctx, repo, kTimeLimit, {"update-ref", "-d", "--end-of-options", "refs/heads/" + branch, expected_commit}));
}

// True means deleted, false means git kept the branch because it is not fully merged and force was
// off. Other failures are errors. Git itself refuses to delete a checked-out branch here, so
// RefuseCheckedOut is not called.
errs::Result<bool> GitChanges::DeleteBranch(const ctx::Context& ctx, const std::string& repo, const std::string& branch,
                                     bool force) const {
  auto out = git_->RunC(ctx, repo, kTimeLimit, {"branch", force ? "-D" : "-d", "--", branch});
  if (!out.ok()) {
    // This relies on git's English wording; a translated message would come back as an error
    // instead of false.
    if (!force && StderrOf(out.error()).find("not fully merged") != std::string::npos) return false;
    return out.error();
  }
  return true;
}

// Moves whatever branch the worktree has checked out. If that branch and the commit have diverged,
// git fails and the branch stays put.
errs::Error GitChanges::MergeFFOnly(const ctx::Context& ctx, const std::string& worktree, const std::string& commit) const {
  if (!FullObjectName(commit)) return internal::Refused("git merge: invalid commit " + strfmt::Quote(commit));
  return internal::ErrorOf(
      git_->Run(ctx, worktree, kTimeLimit, {"merge", "--ff-only", "--quiet", "--end-of-options", commit}));
}

errs::Error GitChanges::Switch(const ctx::Context& ctx, const std::string& worktree, const std::string& branch) const {
  if (!PlainBranchName(branch)) return internal::Refused("git switch: invalid branch " + strfmt::Quote(branch));
  // Without --no-guess, git would create a local branch when only a remote one has this name.
  return internal::ErrorOf(
      git_->Run(ctx, worktree, kTimeLimit, {"switch", "--no-guess", "--quiet", "--end-of-options", branch}));
}

// An error means a refused key or branch, or a failed query; an empty optional means the key is
// simply not set.
errs::Result<std::optional<std::string>> GitChanges::BranchConfig(const ctx::Context& ctx, const std::string& repo,
                                                           const std::string& branch, const std::string& key) const {
  auto full = BranchConfigKey(branch, key);
  if (!full.ok()) return full.error();
  return git_->Queries().ConfigGet(ctx, repo, *full);
}

errs::Error GitChanges::SetBranchConfig(const ctx::Context& ctx, const std::string& repo, const std::string& branch,
                                 const std::string& key, const std::string& value) const {
  // The key check is the one BranchConfig uses, so both accept the same keys and refuse with the
  // same text.
  auto full = BranchConfigKey(branch, key);
  if (!full.ok()) return full.error();
  return internal::ErrorOf(git_->Run(ctx, repo, kTimeLimit, {"config", "--local", "--end-of-options", *full, value}));
}

}  // namespace corvane::gitx
