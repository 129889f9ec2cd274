// Projects::Branches: a project's branches for the creation of a workspace.
#include "core/internal/workspace/project.h"

#include <map>
#include <string>

#include "core/internal/gitx/git.h"
#include "core/internal/workspace/state.h"

namespace corvane::workspace {

// Gathers the project row, its effective configuration, git's branch lists and the workspace rows
// first, and builds the answer only when all of them succeeded; the first failure is returned and
// no partial list.
errs::Result<BranchList> Projects::Branches(const ctx::Context& ctx, const std::string& project_id) const {
  auto p = s_.c.Store->Projects().Project(ctx, project_id);
  if (!p.ok()) return p.error();
  if (p->BaseBranch.empty()) return errs::Errorf("{}: {} is not a git repository", ErrInvalid, p->Path);
  auto eff = s_.Effective(ctx, *p);
  if (!eff.ok()) return eff.error();

  gitx::Git git;
  if (s_.c.Env) git.env = s_.c.Env();
  auto origin = git.Queries().RemoteExists(ctx, p->Path, "origin");
  if (!origin.ok()) return errs::Wrap(origin.error(), "list remotes");
  auto branches = git.Queries().Branches(ctx, p->Path);
  if (!branches.ok()) return errs::Wrap(branches.error(), "list branches");
  auto workspaces = s_.c.Store->Workspaces().Workspaces(ctx, project_id);
  if (!workspaces.ok()) return workspaces.error();
  std::map<std::string, std::string> by_path;
  // Indexes workspaces by folder, since git reports a checked-out branch by path. If two rows
  // share a path, emplace keeps the first.
  for (const store::Workspace& w : *workspaces) by_path.emplace(w.Path, w.ID);

  BranchList out;
  out.HasOrigin = *origin;
  out.DefaultBase = eff->BaseBranch;
  // Must finish before the lists are built, because IsDefault compares with the final value. With
  // base "main" and an "origin/main" present, only "origin/main" is marked and the local "main" is
  // not.
  for (const gitx::Branch& b : branches->remote) {
    if (b.name == "origin/" + eff->BaseBranch) out.DefaultBase = b.name;
  }
  for (const gitx::Branch& b : branches->local) {
    std::string in;
    if (!b.checked_out_in.empty()) {
      auto it = by_path.find(b.checked_out_in);
      // A branch checked out in a folder that belongs to no workspace row keeps an empty id.
      if (it != by_path.end()) in = it->second;
    }
    out.Local.push_back(Branch{b.name, b.commit, b.committed_at, in, b.name == out.DefaultBase});
  }
  for (const gitx::Branch& b : branches->remote) {
    out.Remote.push_back(Branch{b.name, b.commit, b.committed_at, "", b.name == out.DefaultBase});
  }
  return out;
}

}  // namespace corvane::workspace
