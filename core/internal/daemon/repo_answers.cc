/*
 * Answers repository questions from memory, keyed by folder, and falls back to git on a miss. Each
 * public query first digests the files behind the answer, looks for a match under the lock, runs
 * git unlocked, then stores a success under the digest taken at the start. Two threads that miss
 * together may therefore both run git.
 */
#include "core/internal/daemon/repo_answers.h"

#include "core/internal/forge/remote.h"
#include "core/internal/gitx/config_files.h"

namespace corvane::daemon {
namespace {

// The digest of dir's configuration as git would read it; nullopt when the
// files cannot tell.
std::optional<std::string> ConfigOf(const gitx::Git& git, const std::string& dir) {
  return gitx::ConfigDigest(gitx::DotGitDir(dir), git.Environ({}));
}

}  // namespace

RepoAnswers::RepoAnswers(std::function<clock::Time()> now) : now_(std::move(now)) {}

clock::Time RepoAnswers::Now() const { return now_ ? now_() : clock::Now(); }

// The caller must hold mu_ for as long as it uses the returned reference, since another thread's
// call can reset the same entry.
RepoAnswers::Config& RepoAnswers::ConfigFor(const std::string& dir, const std::string& digest) {
  Config& c = config_[dir];
  if (c.digest != digest) c = Config{.digest = digest, .info = std::nullopt, .remotes = std::nullopt, .merges = {}};
  return c;
}

errs::Result<std::optional<forge::RemoteInfo>> RepoAnswers::Resolve(const ctx::Context& ctx, const gitx::Git& git,
                                                                    const std::string& dir) {
  // Taken before git runs: a change meanwhile leaves a digest that differs.
  const std::optional<std::string> digest = ConfigOf(git, dir);
  if (digest) {
    std::lock_guard lock(mu_);
    // The outer optional says whether an answer is held; an inner nullopt is itself an answer and
    // is returned without asking git again.
    if (const Config& c = ConfigFor(dir, *digest); c.info) return *c.info;
  }
  auto info = forge::Resolve(ctx, git, dir, "");
  if (info.ok() && digest) {
    std::lock_guard lock(mu_);
    // Looked up afresh because the lock was released while git ran, and another call may have
    // reset the entry.
    ConfigFor(dir, *digest).info = *info;
  }
  return info;
}

errs::Result<std::map<std::string, std::string>> RepoAnswers::Remotes(const ctx::Context& ctx, const gitx::Git& git,
                                                                      const std::string& dir) {
  const std::optional<std::string> digest = ConfigOf(git, dir);
  if (digest) {
    std::lock_guard lock(mu_);
    if (const Config& c = ConfigFor(dir, *digest); c.remotes) return *c.remotes;
  }
  auto remotes = git.Queries().Remotes(ctx, dir);
  if (remotes.ok() && digest) {
    std::lock_guard lock(mu_);
    ConfigFor(dir, *digest).remotes = *remotes;
  }
  return remotes;
}

std::string RepoAnswers::BranchMerge(const ctx::Context& ctx, const gitx::Git& git, const std::string& dir,
                                     const std::string& branch) {
  const std::optional<std::string> digest = ConfigOf(git, dir);
  if (digest) {
    std::lock_guard lock(mu_);
    const Config& c = ConfigFor(dir, *digest);
    // A stored empty string counts as a hit, so an unset merge value is remembered too.
    if (auto it = c.merges.find(branch); it != c.merges.end()) return it->second;
  }
  auto value = git.Changes().BranchConfig(ctx, dir, branch, "merge");
  if (!value.ok()) return "";
  std::string got = value->has_value() ? **value : "";
  if (digest) {
    std::lock_guard lock(mu_);
    ConfigFor(dir, *digest).merges[branch] = got;
  }
  return got;
}

errs::Result<bool> RepoAnswers::Dirty(const ctx::Context& ctx, const gitx::Git& git, const std::string& dir) {
  const std::optional<std::string> digest = gitx::CheckoutDigest(gitx::DotGitDir(dir), git.Environ({}));
  // Read before git runs, so the run's own time counts against the hold: started at 10 s, an
  // answer expires at 14 s.
  const clock::Time now = Now();
  if (digest) {
    std::lock_guard lock(mu_);
    auto it = checkout_.find(dir);
    // Rejects entries from the future after the wall clock steps back: stored at 100 s and read at
    // 40 s, an age of -60 s would otherwise pass as fresh.
    if (it != checkout_.end() && it->second.digest == *digest && now >= it->second.at &&
        now.Sub(it->second.at) < kCheckoutHold) {
      return it->second.dirty;
    }
  }
  auto dirty = git.Queries().Dirty(ctx, dir);
  std::lock_guard lock(mu_);
  if (dirty.ok() && digest) {
    checkout_[dir] = Checkout{.digest = *digest, .at = now, .dirty = *dirty};
  } else {
    // Drops the older answer too, so it can't be served again should its digest reappear within
    // the hold.
    checkout_.erase(dir);
  }
  return dirty;
}

}  // namespace corvane::daemon
