// CleanupCandidates: the workspaces whose pull request is finished and
// which can go without losing anything: no live session, no uncommitted
// change, and no commit the pull request lacks. Reads only.
//
//   auto found = CleanupCandidates(ctx, {.Store = &st, .Prs = &prs, ...}, project_id);
#ifndef CORVANE_DAEMON_CLEANUP_CANDIDATES_H_
#define CORVANE_DAEMON_CLEANUP_CANDIDATES_H_

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/gitx/git.h"
#include "core/internal/store/store.h"
#include "corvane/v1/forge.pb.h"

namespace corvane::daemon {

class PRPoller;

struct CleanupSources {
  store::Store* Store = nullptr;
  const PRPoller* Prs = nullptr;
  gitx::Git Git{};
  // The workspaces with a live session.
  std::function<std::vector<std::string>()> Live{};
};

// The candidates of the project (all projects when empty), newest merge or
// close first. Store errors end it; a git failure skips the workspace
// unless ctx has ended.
errs::Result<std::vector<v1::CleanupCandidate>> CleanupCandidates(const ctx::Context& ctx, const CleanupSources& src,
                                                                  const std::string& project_id);

// Whether commit is one of heads (full object names only) or an ancestor of
// one, asked in the worktree dir; only an ended ctx is an error.
errs::Result<bool> ContainedIn(const ctx::Context& ctx, const gitx::Git& git, const std::string& dir,
                               const std::string& commit, const std::vector<std::string>& heads);

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_CLEANUP_CANDIDATES_H_
