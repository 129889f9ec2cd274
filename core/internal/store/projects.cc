// Projects: the user's repositories and folders, in the user's order.
#include <algorithm>

#include "core/internal/store/codec.h"
#include "core/internal/store/query.h"
#include "core/internal/store/projects.h"

namespace corvane::store {

namespace {

// Shared by the single reads and the list. ScanProject reads by position, so a column added here
// needs its read at the same place there.
constexpr std::string_view kSelectProject =
    "SELECT id, name, path, base_branch, worktree_root, workspace_default, config_source, settings,"
    " created_at, last_agent, pr_polling, allow_fork_prs, finished_reviews, position FROM projects";

errs::Result<store::Project> ScanProject(Row& r) {
  store::Project p;
  p.ID = r.Text();
  p.Name = r.Text();
  p.Path = r.Text();
  p.BaseBranch = r.Text();
  p.WorktreeRoot = r.Text();
  p.WorkspaceDefault = r.Text();
  p.ConfigSource = r.Text();
  p.Settings = r.Text();
  p.CreatedAt = r.Time();
  p.LastAgent = r.Text();
  p.PRPolling = r.Bool();
  p.AllowForkPRs = r.Bool();
  p.FinishedReviews = r.Text();
  p.Position = r.Int();
  // The field reads above are not checked one by one. This check keeps a partly filled project
  // from being returned.
  if (r.err()) return r.err();
  return p;
}

// Both creation and update use this, so updating with empty settings resets them to "{}" and does
// not keep the stored text.
std::string SettingsOrEmpty(const std::string& settings) { return settings.empty() ? "{}" : settings; }
// As with the settings, an update with an empty value writes "remove" over whatever was stored.
std::string ReviewsOrRemove(const std::string& reviews) { return reviews.empty() ? "remove" : reviews; }

// The condition becomes part of the SQL text, so it must be fixed text with exactly one
// placeholder. The caller's data goes in through the bind.
errs::Result<store::Project> ProjectWhere(Conn* conn, const ctx::Context& ctx, std::string_view cond,
                                          const std::string& value) {
  Call call(conn, ctx);
  if (call.err()) return errs::Wrap(call.err(), "get project");
  Stmt st(call, std::string(kSelectProject) + " WHERE " + std::string(cond));
  st.Bind(value);
  return ReadOne<store::Project>(st, ScanProject, "get project");
}

}  // namespace

errs::Error ProjectTable::CreateProject(const ctx::Context& ctx, const store::Project& p) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "create project");
  // The position is computed in the same statement, so two creations can
  // never take the same place.
  Stmt st(call,
          "INSERT INTO projects (id, name, path, base_branch, worktree_root, workspace_default,"
          " config_source, settings, created_at, last_agent, pr_polling, allow_fork_prs,"
          " finished_reviews, position)"
          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
          " (SELECT coalesce(max(position) + 1, 0) FROM projects))");
  // Thirteen values are bound, and the fourteenth, the position, comes from the subquery. On an
  // empty table max is NULL and coalesce gives 0. With positions 0 and 3 the new project gets 4,
  // so gaps are not filled.
  st.Bind(p.ID).Bind(p.Name).Bind(p.Path).Bind(p.BaseBranch).Bind(p.WorktreeRoot);
  st.Bind(p.WorkspaceDefault).Bind(p.ConfigSource).Bind(SettingsOrEmpty(p.Settings)).Bind(p.CreatedAt);
  st.Bind(p.LastAgent).Bind(p.PRPolling).Bind(p.AllowForkPRs).Bind(ReviewsOrRemove(p.FinishedReviews));
  if (auto err = st.Exec()) {
    // Only the path is UNIQUE; a duplicate id is a PRIMARY KEY failure.
    if (errs::Is(err, SQLiteCode(SQLITE_CONSTRAINT_UNIQUE))) return ErrDuplicatePath;
    return errs::Wrap(err, "create project");
  }
  return errs::Error();
}

errs::Result<store::Project> ProjectTable::Project(const ctx::Context& ctx, const std::string& id) {
  return ProjectWhere(conn_, ctx, "id = ?", id);
}

errs::Result<store::Project> ProjectTable::ProjectByPath(const ctx::Context& ctx, const std::string& path) {
  return ProjectWhere(conn_, ctx, "path = ?", path);
}

errs::Result<std::vector<store::Project>> ProjectTable::Projects(const ctx::Context& ctx) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list projects");
  // MoveProject reads the ids in this same order, so it rearranges the list that callers see here.
  Stmt st(call, std::string(kSelectProject) + " ORDER BY position, id");
  return ReadAll<store::Project>(st, ScanProject, "list projects", "scan project");
}

errs::Error ProjectTable::UpdateProject(const ctx::Context& ctx, const store::Project& p) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "update project");
  Stmt st(call,
          "UPDATE projects SET name = ?, base_branch = ?, workspace_default = ?, config_source = ?,"
          " settings = ?, pr_polling = ?, allow_fork_prs = ?, finished_reviews = ? WHERE id = ?");
  // The id is bound last because its placeholder stands in the WHERE clause.
  st.Bind(p.Name).Bind(p.BaseBranch).Bind(p.WorkspaceDefault).Bind(p.ConfigSource);
  st.Bind(SettingsOrEmpty(p.Settings)).Bind(p.PRPolling).Bind(p.AllowForkPRs);
  st.Bind(ReviewsOrRemove(p.FinishedReviews)).Bind(p.ID);
  if (auto err = st.Exec()) return errs::Wrap(err, "update project");
  // SQLite counts matched rows even when the new values equal the old ones, so 0 means that the id
  // is absent and not that nothing differed.
  if (st.Changes() == 0) return ErrNotFound;
  return errs::Error();
}

errs::Error ProjectTable::SetLastAgent(const ctx::Context& ctx, const std::string& id, const std::string& agent) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "set last agent");
  Stmt st(call, "UPDATE projects SET last_agent = ? WHERE id = ?");
  st.Bind(agent).Bind(id);
  if (auto err = st.Exec()) return errs::Wrap(err, "set last agent");
  if (st.Changes() == 0) return ErrNotFound;
  return errs::Error();
}

errs::Error ProjectTable::MoveProject(const ctx::Context& ctx, const std::string& id, const std::string& before_id) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "move project");
  Tx tx(call);
  // The order is read and rewritten in one transaction, so no project can be added or removed in
  // between. The returns before the first UPDATE leave nothing to undo.
  if (auto err = tx.Begin()) return errs::Wrap(err, "move project");

  std::vector<std::string> order;
  {
    Stmt st(call, "SELECT id FROM projects ORDER BY position, id");
    auto ids = ReadAll<std::string>(st, ScanText, "move project", "move project");
    if (!ids.ok()) return ids.error();
    order = std::move(*ids);
  }
  auto known = [&](const std::string& x) { return std::find(order.begin(), order.end(), x) != order.end(); };
  // Both ids are checked before the shortcut below, so moving an unknown id in front of itself is
  // reported as not found and not as a success.
  if (!known(id)) return errs::Errorf("{}: project {}", ErrNotFound, id);
  if (!before_id.empty() && !known(before_id)) return errs::Errorf("{}: project {}", ErrNotFound, before_id);
  // Needed for correctness, not just speed. With a, b, c and b moved before b, the loop would skip
  // b before comparing it with before_id. The result would be a, c, and b would keep position 1
  // alongside c.
  if (before_id == id) return errs::Error();

  std::vector<std::string> moved;
  // Moving c before a in a, b, c: at a the loop adds c and then a, at b it adds b, and at c it
  // skips, which gives c, a, b.
  for (const std::string& x : order) {
    if (x == id) continue;
    if (x == before_id) moved.push_back(id);
    moved.push_back(x);
  }
  if (before_id.empty()) moved.push_back(id);
  // An unchanged order returns without renumbering, so gaps left by deletions stay: positions 1
  // and 2 are not turned into 0 and 1.
  if (moved == order) return errs::Error();

  for (size_t i = 0; i < moved.size(); i++) {
    // The last condition leaves rows already in place unwritten. Zero changed rows is therefore
    // normal here and is not checked.
    Stmt st(call, "UPDATE projects SET position = ? WHERE id = ? AND position != ?");
    st.Bind(static_cast<int64_t>(i)).Bind(moved[i]).Bind(static_cast<int64_t>(i));
    if (auto err = st.Exec()) return errs::Wrap(err, "move project");
  }
  if (auto err = tx.Commit()) return errs::Wrap(err, "move project");
  return errs::Error();
}

errs::Error ProjectTable::DeleteProject(const ctx::Context& ctx, const std::string& id) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "delete project");
  Tx tx(call);
  if (auto err = tx.Begin()) return errs::Wrap(err, "delete project");
  {
    // The name has to be read before the row is deleted. A missing project is let through here,
    // and the DELETE below reports it.
    Stmt st(call, "SELECT name FROM projects WHERE id = ?");
    st.Bind(id);
    auto name = ReadOne<std::string>(st, ScanText, "delete project");
    if (name.ok()) {
      // The last argument is the owning project, which is empty because this entry is itself a
      // project.
      if (auto err = UpsertUsageName(call, id, "project", *name, ""))
        return errs::Wrap(err, "delete project");
    } else if (!errs::Is(name.error(), ErrNotFound)) {
      return name.error();
    }
  }
  {
    Stmt st(call, "DELETE FROM projects WHERE id = ?");
    st.Bind(id);
    // If workspaces still refer to the project, this fails and the function returns without a
    // commit, so the name recorded above does not stay.
    if (auto err = st.Exec()) return errs::Wrap(err, "delete project");
    if (st.Changes() == 0) return ErrNotFound;
  }
  {
    // Runs after the check for a missing project. A project without recorded heads is fine, so the
    // count of changed rows is not looked at.
    Stmt st(call, "DELETE FROM pr_heads WHERE project_id = ?");
    st.Bind(id);
    if (auto err = st.Exec()) return errs::Wrap(err, "delete project pull request heads");
  }
  if (auto err = tx.Commit()) return errs::Wrap(err, "delete project");
  return errs::Error();
}

}  // namespace corvane::store
