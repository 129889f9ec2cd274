// Report: what one reconciliation of the stored workspaces with git's
// worktrees found (Manager::Reconcile).
#ifndef CORVANE_WORKSPACE_RECONCILE_H_
#define CORVANE_WORKSPACE_RECONCILE_H_

#include <string>
#include <vector>

namespace corvane::workspace {

// A git worktree under a project's worktree root that no workspace records.
struct UnknownWorktree {
  std::string ProjectID{};
  std::string Path{};    // as git lists it, cleaned
  std::string Branch{};  // empty for a detached HEAD
};

struct Report {
  // Workspaces this run newly marked "orphaned", in the order met.
  std::vector<std::string> Orphaned{};
  std::vector<UnknownWorktree> Unknown{};
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_RECONCILE_H_
