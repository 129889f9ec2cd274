// RepoAnswers: what a project's pull-request lists ask git on every call
// (the forge repository its checkout resolves to, its remotes, branches'
// merge refs, whether the checkout has uncommitted changes), kept between
// calls while the files git reads them from are unchanged.
//
//   RepoAnswers answers(now);
//   auto info = answers.Resolve(ctx, git, project.Path);  // git runs once
//   info = answers.Resolve(ctx, git, project.Path);       // kept: no git
//
// The resolution, the remotes and the merge refs depend on the
// configuration alone: they are kept while gitx::ConfigDigest reads the
// same. Whether the checkout is dirty also depends on its work tree, which
// nothing in the git directory follows: that answer is kept while
// gitx::CheckoutDigest reads the same and for at most kCheckoutHold, so a
// commit, branch switch or `git add` shows at once and an edit not yet
// added within kCheckoutHold. Without a digest (unreadable files, includes)
// git runs every time. Failures are never kept.
//
// Thread safety: every method may be called from any thread; the lock
// guards the kept answers only and is never held across git.
#ifndef CORVANE_DAEMON_REPO_ANSWERS_H_
#define CORVANE_DAEMON_REPO_ANSWERS_H_

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/internal/clock/duration.h"
#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/forge/types.h"
#include "core/internal/gitx/git.h"

namespace corvane::daemon {

// How long a clean or dirty answer is kept while HEAD, the index and the
// configuration stay the same: no longer than the diff poller takes to
// show a change in the git directory (its watcher waits at most 4 s).
inline constexpr clock::Duration kCheckoutHold = std::chrono::seconds(4);

class RepoAnswers {
 public:
  // now: wall time; clock::Now when empty.
  explicit RepoAnswers(std::function<clock::Time()> now = {});
  RepoAnswers(const RepoAnswers&) = delete;
  RepoAnswers& operator=(const RepoAnswers&) = delete;

  // forge::Resolve of dir for the checkout's default push.
  errs::Result<std::optional<forge::RemoteInfo>> Resolve(const ctx::Context& ctx, const gitx::Git& git,
                                                         const std::string& dir);
  // Git::Remotes of dir.
  errs::Result<std::map<std::string, std::string>> Remotes(const ctx::Context& ctx, const gitx::Git& git,
                                                           const std::string& dir);
  // The "merge" value of branch in dir's configuration; empty when it is
  // not set or git fails.
  std::string BranchMerge(const ctx::Context& ctx, const gitx::Git& git, const std::string& dir,
                          const std::string& branch);
  // Git::Dirty of the checkout at dir.
  errs::Result<bool> Dirty(const ctx::Context& ctx, const gitx::Git& git, const std::string& dir);

 private:
  // What was learnt of one folder's configuration under one digest.
  struct Config {
    std::string digest;
    std::optional<std::optional<forge::RemoteInfo>> info;
    std::optional<std::map<std::string, std::string>> remotes;
    std::map<std::string, std::string> merges;
  };
  struct Checkout {
    std::string digest;
    clock::Time at;
    bool dirty = false;
  };

  clock::Time Now() const;
  // The entry of dir for digest, emptied when its digest differs. Under mu_.
  Config& ConfigFor(const std::string& dir, const std::string& digest);

  const std::function<clock::Time()> now_;
  std::mutex mu_;
  std::map<std::string, Config> config_;      // by folder; guarded by mu_
  std::map<std::string, Checkout> checkout_;  // by folder; guarded by mu_
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_REPO_ANSWERS_H_
