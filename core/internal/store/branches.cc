// Branch history of workspaces, and following a checkout to another branch.
#include "core/internal/store/query.h"
#include "core/internal/store/branches.h"

namespace corvane::store {

namespace {

// Columns are taken by position, so these reads must keep the order of the SELECT in
// WorkspaceBranches. A failed read is looked for once, after the last column and before the value
// is handed out.
errs::Result<WorkspaceBranch> ScanWorkspaceBranch(Row& r) {
  WorkspaceBranch b;
  b.WorkspaceID = r.Text();
  b.Branch = r.Text();
  b.FirstSeen = r.Time();
  b.LastSeen = r.Time();
  if (r.err()) return r.err();
  return b;
}

}  // namespace

// One statement inserts or updates, so two pollers recording the same branch need no lookup
// beforehand and cannot collide on the key.
errs::Error BranchTable::RecordBranch(const ctx::Context& ctx, const std::string& workspace_id,
                                const std::string& branch, clock::Time at) {
  if (branch.empty()) return errs::Error();  // a detached checkout
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "record branch");
  Stmt st(call,
          "INSERT INTO workspace_branches (workspace_id, branch, first_seen, last_seen) VALUES (?, ?, ?, ?)"
          " ON CONFLICT (workspace_id, branch) DO UPDATE SET last_seen = excluded.last_seen");
  // The time is bound twice, for first_seen and last_seen; on a conflict the update names
  // last_seen alone. Recorded at 5 and then at 9, a branch holds first 5 and last 9.
  st.Bind(workspace_id).Bind(branch).Bind(at).Bind(at);
  if (auto err = st.Exec()) return errs::Wrap(err, "record branch");
  return errs::Error();
}

errs::Result<std::vector<WorkspaceBranch>> BranchTable::WorkspaceBranches(const ctx::Context& ctx,
                                                                    const std::string& workspace_id) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list workspace branches");
  Stmt st(call,
          "SELECT workspace_id, branch, first_seen, last_seen FROM workspace_branches"
          " WHERE workspace_id = ? ORDER BY last_seen DESC, branch");
  st.Bind(workspace_id);
  return ReadAll<WorkspaceBranch>(st, ScanWorkspaceBranch, "list workspace branches",
                                  "scan workspace branch");
}

errs::Result<bool> BranchTable::SetWorkspaceBranch(const ctx::Context& ctx, const std::string& workspace_id,
                                             const std::string& from, const std::string& to) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "set workspace branch");
  // Compare and set: a branch found by two pollers at once moves once.
  Stmt st(call, "UPDATE workspaces SET branch = ?, created_branch = 0 WHERE id = ? AND branch = ?");
  // The new branch is bound first because SET precedes WHERE in the text; swapping to and from
  // would turn the move around.
  st.Bind(to).Bind(workspace_id).Bind(from);
  if (auto err = st.Exec()) return errs::Wrap(err, "set workspace branch");
  // No changed row is an answer, not an error: the id is unknown or the branch had already moved
  // away from the expected one.
  return st.Changes() > 0;
}

}  // namespace corvane::store
