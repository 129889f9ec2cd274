// Reconciliation of the stored workspaces with git's own list of worktrees.
#include <stdlib.h>

#include <map>
#include <set>

#include "core/internal/paths/join.h"
#include "core/internal/workspace/reconcile.h"
#include "core/internal/workspace/state.h"

namespace corvane::workspace {

namespace {

// root resolved through its links; unchanged when that fails.
std::string RealRoot(const std::string& root) {
  char* real = realpath(root.c_str(), nullptr);
  if (real == nullptr) return root;
  std::string out(real);
  free(real);
  return out;
}

// Whether path is root or lies inside it (both clean and absolute).
bool Under(const std::string& path, const std::string& root) {
  if (path == root || root == "/") return true;
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

}  // namespace

errs::Result<Report> Reconciler::Reconcile(const ctx::Context& ctx) {
  Report report;
  auto projects = s_.c.Store->Projects().Projects(ctx);
  if (!projects.ok()) return projects.error();
  for (const store::Project& project : *projects) {
    if (project.BaseBranch.empty()) continue;  // not a git repository
    if (errs::Error err = ReconcileProject(ctx, report, project)) {
      if (ctx.Done()) return errs::Result<Report>(err);
      s_.c.Log.Warn("reconcile project", {{"project", project.ID}, {"err", err}});
    }
  }
  return report;
}

errs::Error Reconciler::ReconcileProject(const ctx::Context& ctx, Report& report, const store::Project& project) {
  std::lock_guard lock(s_.mu);
  auto trees = s_.Git().Worktrees().Worktrees(ctx, project.Path);
  if (!trees.ok()) return errs::Wrap(trees.error(), "list worktrees");
  std::map<std::string, const gitx::Worktree*> live;
  for (const gitx::Worktree& t : *trees) {
    if (!t.prunable) live[paths::Clean(t.path)] = &t;
  }
  auto rows = s_.c.Store->Workspaces().Workspaces(ctx, project.ID);
  if (!rows.ok()) return rows.error();

  std::set<std::string> known;
  for (const store::Workspace& row : *rows) {
    const std::string path = paths::Clean(row.Path);
    known.insert(path);
    if (s_.busy.contains(row.ID)) continue;  // a running set-up or removal owns it
    auto found = live.find(path);
    store::Workspace next = row;
    if (row.Kind == kKindWorktree) {
      if (found == live.end()) {
        if (row.Status != kStatusOrphaned) {
          next.Status = kStatusOrphaned;
          report.Orphaned.push_back(row.ID);
        }
      } else if (row.Status == kStatusOrphaned) {
        next.Status = kStatusReady;
      } else if (row.Status == kStatusSettingUp || row.Status == kStatusRemoving) {
        // No task works on it: the daemon stopped in the middle.
        next.Status = kStatusFailed;
      }
    }
    if (found != live.end() && found->second->branch != row.Branch) {
      // The user switched the worktree: its old branch is no longer the
      // workspace's to delete.
      next.Branch = found->second->branch;
      next.CreatedBranch = false;
    }
    if (next.Status == row.Status && next.Branch == row.Branch) continue;
    if (errs::Error err = s_.c.Store->Workspaces().UpdateWorkspace(ctx, next)) return err;
    s_.PublishWorkspace(next);
  }

  const std::string root = RealRoot(project.WorktreeRoot);
  const std::string main = paths::Clean(project.Path);
  for (const gitx::Worktree& t : *trees) {
    const std::string path = paths::Clean(t.path);
    if (t.prunable || known.contains(path) || path == main) continue;
    if (!Under(path, paths::Clean(root))) continue;
    report.Unknown.push_back(UnknownWorktree{.ProjectID = project.ID, .Path = path, .Branch = t.branch});
  }
  return {};
}

}  // namespace corvane::workspace
