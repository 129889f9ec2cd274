// Workspaces: the checkouts and worktrees of projects.
#include "core/internal/store/codec.h"
#include "core/internal/store/query.h"
#include "core/internal/store/workspaces.h"

namespace corvane::store {

namespace {

// ScanWorkspace reads these columns by position, so a column added, dropped or moved here must
// change at the same place there. The text ends at the table name, and callers append their own
// WHERE with a leading space.
constexpr std::string_view kSelectWorkspace =
    "SELECT id, project_id, kind, name, path, branch, status, ports, created_at, created_branch,"
    " pinned, archived_at, title, last_viewed_at, base_ref, base_commit, pr_number FROM workspaces";

// Takes the columns strictly in kSelectWorkspace's order, each read moving on to the next one.
// Ports arrives as encoded text and is held aside until the row is known to have been read well;
// text that does not decode fails the whole row.
errs::Result<store::Workspace> ScanWorkspace(Row& r) {
  store::Workspace w;
  w.ID = r.Text();
  w.ProjectID = r.Text();
  w.Kind = r.Text();
  w.Name = r.Text();
  w.Path = r.Text();
  w.Branch = r.Text();
  w.Status = r.Text();
  std::string ports = r.Text();
  w.CreatedAt = r.Time();
  w.CreatedBranch = r.Bool();
  w.Pinned = r.Bool();
  w.ArchivedAt = r.OptTime();
  w.Title = r.Text();
  w.LastViewedAt = r.OptTime();
  w.BaseRef = r.Text();
  w.BaseCommit = r.Text();
  w.PRNumber = r.Int();
  // One check covers all the reads above. It comes before DecodePorts so that a failed read is
  // reported as itself and not as bad ports text.
  if (r.err()) return r.err();
  auto decoded = DecodePorts(ports);
  if (!decoded.ok()) return errs::Wrap(decoded.error(), "decode ports");
  w.Ports = std::move(*decoded);
  return w;
}

}  // namespace

errs::Error WorkspaceTable::CreateWorkspace(const ctx::Context& ctx, const store::Workspace& w) {
  std::string ports = EncodePorts(w.Ports);
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "create workspace");
  Stmt st(call,
          "INSERT INTO workspaces (id, project_id, kind, name, path, branch, status, ports, created_at,"
          " created_branch, pinned, archived_at, title, last_viewed_at, base_ref, base_commit, pr_number)"
          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // Values are bound by position, so these three lines must follow the column list of the INSERT
  // exactly.
  st.Bind(w.ID).Bind(w.ProjectID).Bind(w.Kind).Bind(w.Name).Bind(w.Path).Bind(w.Branch).Bind(w.Status);
  st.Bind(ports).Bind(w.CreatedAt).Bind(w.CreatedBranch).Bind(w.Pinned).Bind(w.ArchivedAt).Bind(w.Title);
  st.Bind(w.LastViewedAt).Bind(w.BaseRef).Bind(w.BaseCommit).Bind(w.PRNumber);
  if (auto err = st.Exec()) return errs::Wrap(err, "create workspace");
  return errs::Error();
}

errs::Result<store::Workspace> WorkspaceTable::Workspace(const ctx::Context& ctx, const std::string& id) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "get workspace");
  Stmt st(call, std::string(kSelectWorkspace) + " WHERE id = ?");
  st.Bind(id);
  return ReadOne<store::Workspace>(st, ScanWorkspace, "get workspace");
}

errs::Result<std::vector<store::Workspace>> WorkspaceTable::Workspaces(const ctx::Context& ctx,
                                                              const std::string& project_id) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list workspaces");
  // The id breaks ties, so workspaces created at the same time keep one order from call to call.
  Stmt st(call, std::string(kSelectWorkspace) + " WHERE project_id = ? ORDER BY created_at, id");
  st.Bind(project_id);
  return ReadAll<store::Workspace>(st, ScanWorkspace, "list workspaces", "scan workspace");
}

errs::Error WorkspaceTable::UpdateWorkspace(const ctx::Context& ctx, const store::Workspace& w) {
  std::string ports = EncodePorts(w.Ports);
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "update workspace");
  Stmt st(call,
          "UPDATE workspaces SET name = ?, path = ?, branch = ?, created_branch = ?, status = ?,"
          " ports = ?, pinned = ?, archived_at = ?, title = ? WHERE id = ?");
  // This order follows the SET list, not the table: created_branch comes before status here, and
  // the id goes last, for the WHERE.
  st.Bind(w.Name).Bind(w.Path).Bind(w.Branch).Bind(w.CreatedBranch).Bind(w.Status).Bind(ports);
  st.Bind(w.Pinned).Bind(w.ArchivedAt).Bind(w.Title).Bind(w.ID);
  if (auto err = st.Exec()) return errs::Wrap(err, "update workspace");
  // An UPDATE that matches no row is still a success in SQL, so the count of changed rows is what
  // tells a missing id.
  if (st.Changes() == 0) return ErrNotFound;
  return errs::Error();
}

// Writes the one column that UpdateWorkspace leaves alone, so saving an older copy of a workspace
// cannot put back an earlier viewing time.
errs::Error WorkspaceTable::SetLastViewed(const ctx::Context& ctx, const std::string& id, clock::Time at) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "set last viewed");
  Stmt st(call, "UPDATE workspaces SET last_viewed_at = ? WHERE id = ?");
  st.Bind(at).Bind(id);
  if (auto err = st.Exec()) return errs::Wrap(err, "set last viewed");
  if (st.Changes() == 0) return ErrNotFound;
  return errs::Error();
}

// Works in three steps inside one transaction: refuse if a session is live, record the display
// name, delete the row. Each return before Commit leaves the transaction uncommitted. Each
// statement has its own block, so it is destroyed before the next one is made and the last one
// before Commit.
errs::Error WorkspaceTable::DeleteWorkspace(const ctx::Context& ctx, const std::string& id) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "delete workspace");
  Tx tx(call);
  if (auto err = tx.Begin()) return errs::Wrap(err, "delete workspace");
  {
    // A session counts as live while its ended_at is null; a single one is enough to stop the
    // delete.
    Stmt st(call, "SELECT count(*) FROM sessions WHERE workspace_id = ? AND ended_at IS NULL");
    st.Bind(id);
    auto live = ReadOne<int64_t>(st, ScanInt, "count live sessions");
    if (!live.ok()) return live.error();
    if (*live > 0) return ErrLiveSessions;
  }
  {
    struct Names {
      std::string project_id, name, title;
    };
    Stmt st(call, "SELECT project_id, name, title FROM workspaces WHERE id = ?");
    st.Bind(id);
    auto names = ReadOne<Names>(
        st,
        [](Row& r) -> errs::Result<Names> {
          // Braces make the three reads run left to right, matching the SELECT. Written as
          // ordinary function arguments, their order would be unspecified and the fields could be
          // swapped.
          Names n{r.Text(), r.Text(), r.Text()};
          if (r.err()) return r.err();
          return n;
        },
        "delete workspace");
    // The name has to be saved while the row is still there to read it from.
    if (names.ok()) {
      if (auto err = UpsertUsageName(call, id, "workspace", WorkspaceDisplayName(names->title, names->name),
                                     names->project_id)) {
        return errs::Wrap(err, "delete workspace");
      }
    } else if (!errs::Is(names.error(), ErrNotFound)) {
      // A missing row does not end up here: it goes on to the DELETE below, which changes nothing
      // and so returns ErrNotFound.
      return names.error();
    }
  }
  {
    Stmt st(call, "DELETE FROM workspaces WHERE id = ?");
    st.Bind(id);
    if (auto err = st.Exec()) return errs::Wrap(err, "delete workspace");
    if (st.Changes() == 0) return ErrNotFound;
  }
  if (auto err = tx.Commit()) return errs::Wrap(err, "delete workspace");
  return errs::Error();
}

}  // namespace corvane::store
