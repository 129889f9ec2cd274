// Usage accounting: names, agent sessions, status history and agent
// conversations. These tables have no foreign keys: usage outlives the
// sessions, workspaces and projects it names.
#include <algorithm>

#include "core/internal/store/codec.h"
#include "core/internal/store/query.h"
#include "core/internal/store/usage.h"

namespace corvane::store {

namespace {

// Placeholders per IN list, well below SQLite's limit on bound values.
constexpr size_t kStatusChunk = 500;

// Reads the columns in the order of kSelectUsageSession. ended_at is NULL for a session that has
// not ended, hence the optional time.
errs::Result<store::UsageSession> ScanUsageSession(Row& r) {
  store::UsageSession u;
  u.SessionID = r.Text();
  u.WorkspaceID = r.Text();
  u.ProjectID = r.Text();
  u.Agent = r.Text();
  u.CreatedAt = r.Time();
  u.EndedAt = r.OptTime();
  if (r.err()) return r.err();
  return u;
}

// Reads the columns in the order of the query built in UsageStatuses.
errs::Result<UsageStatus> ScanUsageStatus(Row& r) {
  UsageStatus s;
  s.SessionID = r.Text();
  s.At = r.Time();
  s.Status = r.Text();
  s.TurnEnd = r.Bool();
  if (r.err()) return r.err();
  return s;
}

errs::Result<UsageAgentSession> ScanUsageAgentSession(Row& r) {
  UsageAgentSession a;
  a.SessionID = r.Text();
  a.Agent = r.Text();
  a.AgentSessionID = r.Text();
  a.FirstAt = r.Time();
  a.LastAt = r.Time();
  if (r.err()) return r.err();
  return a;
}

// Removed and Archived are not stored in usage_names; UsageNames computes them in its query, which
// also fixes the column order read here.
errs::Result<UsageName> ScanUsageName(Row& r) {
  UsageName n;
  n.ID = r.Text();
  n.Kind = r.Text();
  n.Name = r.Text();
  n.ProjectID = r.Text();
  n.Removed = r.Bool();
  n.Archived = r.Bool();
  if (r.err()) return r.err();
  return n;
}

// Shared by the period listing and the single lookup, which append their own WHERE clause, so both
// can use one scan function.
constexpr std::string_view kSelectUsageSession =
    "SELECT session_id, workspace_id, project_id, agent, created_at, ended_at FROM usage_sessions";

// Serves both public listings: null lists all conversations, a value filters on it. The
// placeholder and its bind hang on the same null check.
errs::Result<std::vector<UsageAgentSession>> ListUsageAgentSessions(Conn* conn, const ctx::Context& ctx,
                                                                    const std::string* agent_session_id) {
  Call call(conn, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list usage agent sessions");
  std::string sql = "SELECT session_id, agent, agent_session_id, first_at, last_at FROM usage_agent_sessions";
  if (agent_session_id != nullptr) sql += " WHERE agent_session_id = ?";
  sql += " ORDER BY agent_session_id, first_at, session_id";
  Stmt st(call, sql);
  if (agent_session_id != nullptr) st.Bind(*agent_session_id);
  return ReadAll<UsageAgentSession>(st, ScanUsageAgentSession, "list usage agent sessions",
                                    "scan usage agent session");
}

}  // namespace

// The id alone is the key. Recording it again refreshes the name and project but leaves the kind
// from the first insert.
errs::Error UpsertUsageName(Call& call, const std::string& id, const std::string& kind,
                            const std::string& name, const std::string& project_id) {
  Stmt st(call,
          "INSERT INTO usage_names (id, kind, name, project_id) VALUES (?, ?, ?, ?)"
          " ON CONFLICT (id) DO UPDATE SET name = excluded.name, project_id = excluded.project_id");
  st.Bind(id).Bind(kind).Bind(name).Bind(project_id);
  if (auto err = st.Exec()) return errs::Wrap(err, "record usage name");
  return errs::Error();
}

// Copies the current names of a workspace and its project into usage_names, so that reports can
// still show them after a delete. It works inside the caller's call and opens no transaction: a
// caller that needs both names or neither must hold one, as RecordUsageWorkspace does.
UsageNamesResult RecordUsageNames(Call& call, const std::string& workspace_id) {
  struct Names {
    std::string project_id, name, title, project_name;
  };
  // The join needs both rows: a workspace that is absent, or whose project is absent, gives no row
  // and ends in the error of ReadOne.
  Stmt st(call,
          "SELECT w.project_id, w.name, w.title, p.name FROM workspaces w"
          " JOIN projects p ON p.id = w.project_id WHERE w.id = ?");
  st.Bind(workspace_id);
  auto names = ReadOne<Names>(
      st,
      [](Row& r) -> errs::Result<Names> {
        // The braces matter: C++ evaluates a braced list from left to right, so the four reads
        // follow the column order. Function arguments would give no such promise.
        Names n{r.Text(), r.Text(), r.Text(), r.Text()};
        if (r.err()) return r.err();
        return n;
      },
      "read usage names");
  if (!names.ok()) return {"", names.error()};
  if (auto err = UpsertUsageName(call, workspace_id, "workspace",
                                 WorkspaceDisplayName(names->title, names->name), names->project_id)) {
    return {"", err};
  }
  // A project belongs to no other project, so its own project id is empty. The id is returned even
  // when this last write fails; callers must look at err first.
  return {names->project_id, UpsertUsageName(call, names->project_id, "project", names->project_name, "")};
}

// Records a session for usage, inside the caller's call and without a transaction of its own. The
// names come first because the project id of the row is found there. Recording the same session
// again refreshes the names but leaves its row as it was, including ended_at.
errs::Error RecordUsageSession(Call& call, const Session& s) {
  UsageNamesResult names = RecordUsageNames(call, s.WorkspaceID);
  if (names.err) return names.err;
  Stmt st(call,
          "INSERT INTO usage_sessions (session_id, workspace_id, project_id, agent, created_at, ended_at)"
          " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (session_id) DO NOTHING");
  st.Bind(s.ID)
      .Bind(s.WorkspaceID)
      .Bind(names.project_id)
      .Bind(s.AgentKind)
      .Bind(s.CreatedAt)
      .Bind(s.EndedAt);
  if (auto err = st.Exec()) return errs::Wrap(err, "record usage session");
  return errs::Error();
}

errs::Result<std::string> UsageTable::RecordUsageWorkspace(const ctx::Context& ctx,
                                                      const std::string& workspace_id) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "record usage workspace");
  // Puts the two name writes in one transaction, so a failure at the project leaves no new
  // workspace name behind.
  Tx tx(call);
  if (auto err = tx.Begin()) return errs::Wrap(err, "record usage workspace");
  UsageNamesResult names = RecordUsageNames(call, workspace_id);
  // Returned without wrapping, so an absent workspace compares equal to ErrNotFound.
  if (names.err) return names.err;
  if (auto err = tx.Commit()) return errs::Wrap(err, "record usage workspace");
  return names.project_id;
}

errs::Result<std::vector<store::UsageSession>> UsageTable::UsageSessions(const ctx::Context& ctx, clock::Time from,
                                                                    clock::Time to) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list usage sessions");
  Stmt st(call,
          std::string(kSelectUsageSession) +
              " WHERE created_at < ? AND (ended_at IS NULL OR ended_at > ?) ORDER BY created_at, session_id");
  // The upper bound is bound first because its placeholder comes first. Both are times, so the
  // compiler would not notice a swap. For the period 1000 to 2000, a session created at 2000 or
  // ended at 1000 is left out, while one ended at 1001 is in.
  st.Bind(to).Bind(from);
  return ReadAll<store::UsageSession>(st, ScanUsageSession, "list usage sessions", "scan usage session");
}

errs::Result<store::UsageSession> UsageTable::UsageSession(const ctx::Context& ctx,
                                                      const std::string& session_id) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "read usage session");
  Stmt st(call, std::string(kSelectUsageSession) + " WHERE session_id = ?");
  st.Bind(session_id);
  // An unknown id is an error, ErrNotFound, not an empty session.
  return ReadOne<store::UsageSession>(st, ScanUsageSession, "read usage session");
}

errs::Result<std::vector<UsageName>> UsageTable::UsageNames(const ctx::Context& ctx) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list usage names");
  // The three parts are matched by column position, not by name. A recorded name is listed if no
  // live row of its kind has that id, so a live thing shows its current name and does not appear
  // twice. A workspace shows its title, or its name if the title is empty. Removed entries are
  // reported as not archived.
  Stmt st(call,
          "SELECT id, 'project', name, '', 0, 0 FROM projects"
          " UNION ALL"
          " SELECT id, 'workspace', CASE WHEN title != '' THEN title ELSE name END, project_id, 0,"
          " archived_at IS NOT NULL FROM workspaces"
          " UNION ALL"
          " SELECT n.id, n.kind, n.name, n.project_id, 1, 0 FROM usage_names n"
          " WHERE (n.kind = 'project' AND NOT EXISTS (SELECT 1 FROM projects p WHERE p.id = n.id))"
          " OR (n.kind = 'workspace' AND NOT EXISTS (SELECT 1 FROM workspaces w WHERE w.id = n.id))");
  return ReadAll<UsageName>(st, ScanUsageName, "list usage names", "scan usage name");
}

errs::Error UsageTable::RecordUsageStatus(const ctx::Context& ctx, const std::string& session_id,
                                     const std::string& status, bool turn_end, clock::Time at) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "record usage status");
  // There is no conflict clause: two statuses with the same session and time are two rows, and
  // UsageStatuses tells them apart by rowid.
  Stmt st(call, "INSERT INTO usage_status (session_id, at, status, turn_end) VALUES (?, ?, ?, ?)");
  st.Bind(session_id).Bind(at).Bind(status).Bind(turn_end);
  if (auto err = st.Exec()) return errs::Wrap(err, "record usage status");
  return errs::Error();
}

errs::Error UsageTable::RecordUsageAgentSession(const ctx::Context& ctx, const std::string& session_id,
                                           const std::string& agent, const std::string& agent_session_id,
                                           clock::Time at) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "record usage agent session");
  Stmt st(call,
          "INSERT INTO usage_agent_sessions (session_id, agent, agent_session_id, first_at, last_at)"
          " VALUES (?, ?, ?, ?, ?) ON CONFLICT (session_id, agent_session_id) DO UPDATE SET"
          " first_at = min(first_at, excluded.first_at), last_at = max(last_at, excluded.last_at)");
  // The time is bound twice, so a new pair starts as a window of zero length. Times 500, 100 and
  // 900 in turn give 500 to 500, then 100 to 500, then 100 to 900.
  st.Bind(session_id).Bind(agent).Bind(agent_session_id).Bind(at).Bind(at);
  if (auto err = st.Exec()) return errs::Wrap(err, "record usage agent session");
  return errs::Error();
}

// Queries the ids in chunks under one call, then sorts the joined result. An empty id list returns
// before the connection is used.
errs::Result<std::vector<UsageStatus>> UsageTable::UsageStatuses(const ctx::Context& ctx,
                                                            const std::vector<std::string>& session_ids,
                                                            clock::Time to) {
  std::vector<UsageStatus> out;
  if (session_ids.empty()) return out;
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list usage statuses");
  for (size_t start = 0; start < session_ids.size(); start += kStatusChunk) {
    // The last chunk takes what is left: 1001 ids are read as 500, 500 and 1. The loop condition
    // keeps n at 1 or more, which the first placeholder in the SQL relies on.
    size_t n = std::min(kStatusChunk, session_ids.size() - start);
    std::string sql =
        "SELECT session_id, at, status, turn_end FROM usage_status WHERE at < ? AND session_id IN (?";
    for (size_t i = 1; i < n; i++) sql += ", ?";
    sql += ") ORDER BY session_id, at, rowid";
    // Full chunks share one SQL text; a shorter chunk has a text that depends on its length, so it
    // is marked as used once.
    Stmt st(call, sql, /*once=*/n != kStatusChunk);
    st.Bind(to);
    for (size_t i = 0; i < n; i++) st.Bind(session_ids[start + i]);
    auto rows = ReadAll<UsageStatus>(st, ScanUsageStatus, "list usage statuses", "scan usage status");
    if (!rows.ok()) return rows.error();
    out.insert(out.end(), std::make_move_iterator(rows->begin()), std::make_move_iterator(rows->end()));
  }
  // Rows are sorted within a chunk but not across chunks, since the ids may come in any order. The
  // sort must be stable: rowid is not in the result, so equal times keep their insertion order
  // through it alone.
  std::stable_sort(out.begin(), out.end(), [](const UsageStatus& a, const UsageStatus& b) {
    if (a.SessionID != b.SessionID) return a.SessionID < b.SessionID;
    return a.At < b.At;
  });
  return out;
}

errs::Result<std::vector<UsageAgentSession>> UsageTable::UsageAgentSessions(const ctx::Context& ctx,
                                                                       const std::string& agent_session_id) {
  return ListUsageAgentSessions(conn_, ctx, &agent_session_id);
}

errs::Result<std::vector<UsageAgentSession>> UsageTable::AllUsageAgentSessions(const ctx::Context& ctx) {
  return ListUsageAgentSessions(conn_, ctx, nullptr);
}

}  // namespace corvane::store
