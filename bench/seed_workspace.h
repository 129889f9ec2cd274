// The project and workspace the store-seeding benchmark programs write
// before the daemon opens the store: one project at folder and one
// workspace of it.
#ifndef CORVANE_BENCH_SEED_WORKSPACE_H_
#define CORVANE_BENCH_SEED_WORKSPACE_H_

#include <string>

#include "core/internal/clock/time.h"
#include "core/internal/store/store.h"

namespace corvane::bench {

inline constexpr char kSeedWorkspaceID[] = "wbenchaaaaaa";

// Writes the project and a workspace of kind on branch, both at folder.
inline errs::Error SeedWorkspace(store::Store& st, const std::string& folder, const std::string& kind,
                                 const std::string& name, const std::string& branch, clock::Time at) {
  store::Project p;
  p.ID = "pbenchaaaaaa";
  p.Name = "bench";
  p.Path = folder;
  p.BaseBranch = "main";
  p.WorkspaceDefault = "worktree";
  p.ConfigSource = "local";
  p.CreatedAt = at;
  store::Workspace w;
  w.ID = kSeedWorkspaceID;
  w.ProjectID = p.ID;
  w.Kind = kind;
  w.Name = name;
  w.Path = folder;
  w.Branch = branch;
  w.Status = "ready";
  w.CreatedAt = at;
  if (errs::Error err = st.Projects().CreateProject(ctx::Background(), p)) return err;
  return st.Workspaces().CreateWorkspace(ctx::Background(), w);
}

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_SEED_WORKSPACE_H_
