// Agent session ids seen per workspace.
#include "core/internal/store/query.h"
#include "core/internal/store/agent_sessions.h"

namespace corvane::store {

namespace {

// The column order here must match the order of reads in ScanAgentSession; each query appends its
// own WHERE and ORDER BY.
constexpr std::string_view kSelectAgentSession =
    "SELECT workspace_id, agent, agent_session_id, updated_at FROM agent_sessions";

// Fields are read by position, and one error check after the last read covers all four.
errs::Result<AgentSession> ScanAgentSession(Row& r) {
  AgentSession a;
  a.WorkspaceID = r.Text();
  a.Agent = r.Text();
  a.AgentSessionID = r.Text();
  a.UpdatedAt = r.Time();
  if (r.err()) return r.err();
  return a;
}

}  // namespace

errs::Error AgentSessionTable::RecordAgentSession(const ctx::Context& ctx, const std::string& workspace_id,
                                      const std::string& agent, const std::string& agent_session_id,
                                      clock::Time at) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "record agent session");
  // The conflict target needs a unique index on the pair. Recording ("w", "s") with agent "a" at
  // time 10, then with "b" at time 5, leaves one row holding "b" and 5: the times are not
  // compared, so the last call wins even with an older time.
  Stmt st(call,
          "INSERT INTO agent_sessions (workspace_id, agent, agent_session_id, updated_at) VALUES (?, ?, ?, ?)"
          " ON CONFLICT (workspace_id, agent_session_id)"
          " DO UPDATE SET agent = excluded.agent, updated_at = excluded.updated_at");
  st.Bind(workspace_id).Bind(agent).Bind(agent_session_id).Bind(at);
  if (auto err = st.Exec()) return errs::Wrap(err, "record agent session");
  return errs::Error();
}

errs::Result<std::vector<AgentSession>> AgentSessionTable::AllAgentSessions(const ctx::Context& ctx) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list agent sessions");
  // Rows with equal times are ordered by the unique pair, so the listing order is the same on
  // every call.
  Stmt st(call,
          std::string(kSelectAgentSession) + " ORDER BY updated_at DESC, workspace_id, agent_session_id");
  return ReadAll<AgentSession>(st, ScanAgentSession, "list agent sessions", "scan agent session");
}

errs::Result<std::vector<AgentSession>> AgentSessionTable::AgentSessions(const ctx::Context& ctx,
                                                             const std::string& workspace_id) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list agent sessions");
  // With the workspace fixed, agent_session_id alone settles equal times.
  Stmt st(call, std::string(kSelectAgentSession) +
                    " WHERE workspace_id = ? ORDER BY updated_at DESC, agent_session_id");
  st.Bind(workspace_id);
  return ReadAll<AgentSession>(st, ScanAgentSession, "list agent sessions", "scan agent session");
}

}  // namespace corvane::store
