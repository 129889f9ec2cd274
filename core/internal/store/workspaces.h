// Workspaces: the checkouts and worktrees of projects.
// Reached as store.Workspaces(); the rules of store.h hold for every call.
#ifndef CORVANE_STORE_WORKSPACES_H_
#define CORVANE_STORE_WORKSPACES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/errors.h"
#include "core/internal/store/rows.h"

namespace corvane::store {

class Conn;

class WorkspaceTable {
 public:
  explicit WorkspaceTable(Conn* conn) : conn_(conn) {}

  errs::Error CreateWorkspace(const ctx::Context& ctx, const store::Workspace& w);
  errs::Result<store::Workspace> Workspace(const ctx::Context& ctx, const std::string& id);
  // The project's workspaces by creation time, then id.
  errs::Result<std::vector<store::Workspace>> Workspaces(const ctx::Context& ctx,
                                                         const std::string& project_id);
  // Rewrites name, path, branch, created branch, status, ports, pinned,
  // archive time and title; the rest keeps its stored value.
  errs::Error UpdateWorkspace(const ctx::Context& ctx, const store::Workspace& w);
  errs::Error SetLastViewed(const ctx::Context& ctx, const std::string& id, clock::Time at);
  // Records the workspace's name for usage reports and deletes it with its
  // ended sessions, layout, agent-session ids and branch history.
  // ErrLiveSessions, changing nothing, while a session is live.
  errs::Error DeleteWorkspace(const ctx::Context& ctx, const std::string& id);

 private:
  Conn* conn_;
};

}  // namespace corvane::store

#endif  // CORVANE_STORE_WORKSPACES_H_
