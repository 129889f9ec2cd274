// The worktree commands: plain runs, values passed as the caller checked
// them.
#include "core/internal/gitx/worktree.h"

#include "core/internal/gitx/git.h"
#include "core/internal/gitx/text_internal.h"

namespace corvane::gitx {

// Creates branch at base and checks it out at path. --no-track keeps a remote-tracking base from
// becoming the new branch's upstream, and "--" keeps a path that starts with '-' from being read
// as an option.
errs::Error GitWorktrees::WorktreeAdd(const ctx::Context& ctx, const std::string& repo, const std::string& path,
                             const std::string& branch, const std::string& base) const {
  return internal::ErrorOf(
      git_->Run(ctx, repo, kWorktreeAddLimit, {"worktree", "add", "--no-track", "-b", branch, "--", path, base}));
}

// Without -b the branch must be one git can find, and git refuses one already checked out in
// another worktree.
errs::Error GitWorktrees::WorktreeCheckout(const ctx::Context& ctx, const std::string& repo, const std::string& path,
                                  const std::string& branch) const {
  return internal::ErrorOf(git_->Run(ctx, repo, kWorktreeAddLimit, {"worktree", "add", "--", path, branch}));
}

// Unlike WorktreeAdd, records the start point as the new branch's upstream.
errs::Error GitWorktrees::WorktreeTrack(const ctx::Context& ctx, const std::string& repo, const std::string& path,
                               const std::string& branch, const std::string& upstream) const {
  return internal::ErrorOf(
      git_->Run(ctx, repo, kWorktreeAddLimit, {"worktree", "add", "--track", "-b", branch, "--", path, upstream}));
}

// Without force git refuses to remove a worktree that has modified or untracked files.
errs::Error GitWorktrees::WorktreeRemove(const ctx::Context& ctx, const std::string& repo, const std::string& path,
                                bool force) const {
  if (force) return internal::ErrorOf(git_->Run(ctx, repo, kTimeLimit, {"worktree", "remove", "--force", "--", path}));
  return internal::ErrorOf(git_->Run(ctx, repo, kTimeLimit, {"worktree", "remove", "--", path}));
}

// Drops git's records of worktrees whose directories are gone.
errs::Error GitWorktrees::WorktreePrune(const ctx::Context& ctx, const std::string& repo) const {
  return internal::ErrorOf(git_->Run(ctx, repo, kTimeLimit, {"worktree", "prune"}));
}

errs::Result<std::vector<Worktree>> GitWorktrees::Worktrees(const ctx::Context& ctx, const std::string& repo) const {
  // With -z a path that contains a line feed stays in one piece.
  auto out = git_->Run(ctx, repo, kTimeLimit, {"worktree", "list", "--porcelain", "-z"});
  if (!out.ok()) return out.error();
  return ParseWorktrees(*out);
}

}  // namespace corvane::gitx
