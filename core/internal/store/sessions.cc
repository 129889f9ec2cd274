// Sessions: creation, restore claims, conditional status writes and ends.
//
// Several sources report on one session at once (hook events, the session
// host, the user, the daemon's rediscovery); each write carries its own
// condition, so the order in which they reach the connection cannot leave
// a newer state overwritten by an older one.
#include "core/internal/store/codec.h"
#include "core/internal/store/query.h"
#include "core/internal/store/sessions.h"

namespace corvane::store {

namespace {

// ScanSession reads these columns by position, so the order here and the order of its reads have
// to change together. The text stops before any WHERE, which lets a caller append its own
// condition and ordering.
constexpr std::string_view kSelectSession =
    "SELECT id, workspace_id, role, agent_kind, command, cwd, env_keys, status, agent_session_id,"
    " exit_code, created_at, ended_at, boot_id, status_at, attention, end_reason, restore_outcome,"
    " login_session, restored_to FROM sessions";

// Turns one row of kSelectSession into a session, reading strictly left to right. The two list
// columns are held as encoded text first and decoded after the last column has been read.
errs::Result<store::Session> ScanSession(Row& r) {
  store::Session s;
  s.ID = r.Text();
  s.WorkspaceID = r.Text();
  s.Role = r.Text();
  s.AgentKind = r.Text();
  std::string command = r.Text();
  s.Cwd = r.Text();
  std::string env_keys = r.Text();
  s.Status = r.Text();
  s.AgentSessionID = r.Text();
  s.ExitCode = r.OptInt32();
  s.CreatedAt = r.Time();
  s.EndedAt = r.OptTime();
  s.BootID = r.Text();
  s.StatusAt = r.Time();
  s.Attention = r.Bool();
  s.EndReason = r.Text();
  s.RestoreOutcome = r.Text();
  s.LoginSession = r.Text();
  s.RestoredTo = r.Text();
  // One check covers the whole run of column reads above. It stands before the decoding so that a
  // failed read is reported as itself and not as a bad command or key list.
  if (r.err()) return r.err();
  auto cmd = DecodeStrings(command);
  if (!cmd.ok()) return errs::Wrap(cmd.error(), "decode command");
  s.Command = std::move(*cmd);
  auto keys = DecodeStrings(env_keys);
  if (!keys.ok()) return errs::Wrap(keys.error(), "decode env keys");
  s.EnvKeys = std::move(*keys);
  return s;
}

// Shared body of both create methods: replaces is null for a plain creation and names the ended
// session to claim otherwise. Insert, claim and usage record form one transaction, so an error
// return before Commit also takes back the inserted row.
errs::Error CreateSessionIn(Conn* conn, const ctx::Context& ctx, const store::Session& s,
                            const std::string* replaces) {
  std::string command = EncodeStrings(s.Command);
  std::string env_keys = EncodeStrings(s.EnvKeys);
  // The later status writes compare their time with status_at, so the row needs a usable one from
  // the start. Created at 500 with a zero StatusAt, it is stored with 500; an explicit 700 is
  // kept.
  clock::Time status_at = s.StatusAt.IsZero() ? s.CreatedAt : s.StatusAt;

  Call call(conn, ctx);
  if (call.err()) return errs::Wrap(call.err(), "create session");
  Tx tx(call);
  if (auto err = tx.Begin()) return errs::Wrap(err, "create session");
  {
    Stmt st(call,
            "INSERT INTO sessions (id, workspace_id, role, agent_kind, command, cwd, env_keys, status,"
            " agent_session_id, exit_code, created_at, ended_at, boot_id, status_at, attention,"
            " end_reason, restore_outcome, login_session, restored_to)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The binds follow the column list one for one, 19 in all. Three of them are the local values
    // computed above (command, env_keys, status_at), not the fields of s.
    st.Bind(s.ID).Bind(s.WorkspaceID).Bind(s.Role).Bind(s.AgentKind).Bind(command).Bind(s.Cwd);
    st.Bind(env_keys).Bind(s.Status).Bind(s.AgentSessionID).Bind(s.ExitCode).Bind(s.CreatedAt);
    st.Bind(s.EndedAt).Bind(s.BootID).Bind(status_at).Bind(s.Attention).Bind(s.EndReason);
    st.Bind(s.RestoreOutcome).Bind(s.LoginSession).Bind(s.RestoredTo);
    if (auto err = st.Exec()) return errs::Wrap(err, "create session");
  }
  if (replaces != nullptr) {
    // The claim: only an ended session that nobody has restored yet.
    Stmt st(call,
            "UPDATE sessions SET restored_to = ? WHERE id = ? AND ended_at IS NOT NULL AND restored_to = ''");
    st.Bind(s.ID).Bind(*replaces);
    if (auto err = st.Exec()) return errs::Wrap(err, "mark session restored");
    // No change has three possible causes: the id is unknown, the session is live, or it was
    // claimed before. If an ended row is found, the empty restored_to was the condition that
    // failed, hence ErrAlreadyRestored. Unknown and live sessions both give ErrNotFound.
    if (st.Changes() == 0) {
      Stmt ended(call, "SELECT 1 FROM sessions WHERE id = ? AND ended_at IS NOT NULL");
      ended.Bind(*replaces);
      auto row = ended.Step();
      if (!row.ok()) return errs::Wrap(row.error(), "mark session restored");
      return *row ? ErrAlreadyRestored : ErrNotFound;
    }
  }
  // Runs inside the open transaction and after the claim, so a refused restore does not reach it.
  // Its error goes out as it is, without the "create session" prefix.
  if (s.Role == "agent") {
    if (auto err = RecordUsageSession(call, s)) return err;
  }
  if (auto err = tx.Commit()) return errs::Wrap(err, "create session");
  return errs::Error();
}

// The attention rule: "working" clears it; with mark, "waiting" or a
// finished turn ("idle" after "working") raises it; otherwise it stays.
// The CASE sees the row as it was before the update.
errs::Result<bool> SetStatus(Conn* conn, const ctx::Context& ctx, const std::string& id,
                             const std::string& status, clock::Time at, bool mark) {
  Call call(conn, ctx);
  if (call.err()) return errs::Wrap(call.err(), "set session status");
  // Numbered parameters let one bound value serve in several places: ?1 is both the new status and
  // the CASE input, ?2 both the new time and the limit. Inside the CASE the bare status column is
  // the stored one. With a stored time of 2000, a write at 1999 matches nothing, while one at 2000
  // still applies.
  Stmt st(call,
          "UPDATE sessions SET status = ?1, status_at = ?2,"
          " attention = CASE WHEN ?1 = 'working' THEN 0"
          " WHEN ?3 AND (?1 = 'waiting' OR (?1 = 'idle' AND status = 'working')) THEN 1"
          " ELSE attention END"
          " WHERE id = ?4 AND ended_at IS NULL AND status_at <= ?2");
  st.Bind(status).Bind(at).Bind(mark).Bind(id);
  if (auto err = st.Exec()) return errs::Wrap(err, "set session status");
  return ChangedOrExists(call, st.Changes(), id);
}

// Common path of EndSession and LoseSession. Unlike the status writes it does not compare at with
// status_at; being live is the only condition on the row, so an end also applies when its time is
// earlier than the last status.
errs::Error End(Conn* conn, const ctx::Context& ctx, const std::string& id, const std::string& status,
                std::optional<int32_t> code, const std::string& reason, clock::Time at) {
  Call call(conn, ctx);
  if (call.err()) return errs::Wrap(call.err(), "end session");
  Tx tx(call);
  if (auto err = tx.Begin()) return errs::Wrap(err, "end session");
  // Declared outside the block because the count is needed after st is gone; the block closes the
  // statement before the transaction is rolled back or committed.
  int64_t changed = 0;
  {
    Stmt st(call,
            "UPDATE sessions SET status = ?, exit_code = ?, ended_at = ?, status_at = ?, end_reason = ?"
            " WHERE id = ? AND ended_at IS NULL");
    st.Bind(status).Bind(code).Bind(at).Bind(at).Bind(reason).Bind(id);
    if (auto err = st.Exec()) return errs::Wrap(err, "end session");
    changed = st.Changes();
  }
  if (changed == 0) {
    // The first end wins. Free the transaction before asking why.
    tx.Rollback();
    // A row here means that the session had already ended, which counts as success. With no row
    // the id is unknown.
    Stmt st(call, "SELECT 1 FROM sessions WHERE id = ?");
    st.Bind(id);
    auto row = st.Step();
    if (!row.ok()) return errs::Wrap(row.error(), "get session");
    return *row ? errs::Error() : ErrNotFound;
  }
  {
    // The number of changed rows is not checked: a session whose role is not "agent" gets no usage
    // row from CreateSessionIn, and ending it must still succeed.
    Stmt st(call, "UPDATE usage_sessions SET ended_at = ? WHERE session_id = ? AND ended_at IS NULL");
    st.Bind(at).Bind(id);
    if (auto err = st.Exec()) return errs::Wrap(err, "end usage session");
  }
  if (auto err = tx.Commit()) return errs::Wrap(err, "end session");
  return errs::Error();
}

}  // namespace

// Gives the conditional writes their three results. The extra query runs just when nothing
// changed: a row found means that the condition excluded the session (false), no row means
// ErrNotFound.
errs::Result<bool> ChangedOrExists(Call& call, int64_t changes, const std::string& id) {
  if (changes > 0) return true;
  Stmt st(call, "SELECT 1 FROM sessions WHERE id = ?");
  st.Bind(id);
  auto row = st.Step();
  if (!row.ok()) return errs::Wrap(row.error(), "get session");
  if (!*row) return ErrNotFound;
  return false;
}

errs::Error SessionTable::CreateSession(const ctx::Context& ctx, const store::Session& s) {
  return CreateSessionIn(conn_, ctx, s, nullptr);
}

errs::Error SessionTable::CreateRestoredSession(const ctx::Context& ctx, const store::Session& s,
                                         const std::string& replaces) {
  return CreateSessionIn(conn_, ctx, s, &replaces);
}

errs::Error SessionTable::DeleteSession(const ctx::Context& ctx, const std::string& id) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "delete session");
  Stmt st(call, "DELETE FROM sessions WHERE id = ?");
  st.Bind(id);
  if (auto err = st.Exec()) return errs::Wrap(err, "delete session");
  if (st.Changes() == 0) return ErrNotFound;
  return errs::Error();
}

errs::Error SessionTable::ClearRestoredTo(const ctx::Context& ctx, const std::string& id,
                                   const std::string& restored_to) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "clear restored session");
  // Comparing the stored claim protects a newer one: if the row holds "new1", a release that names
  // another id matches nothing and "new1" stays.
  Stmt st(call, "UPDATE sessions SET restored_to = '' WHERE id = ? AND restored_to = ?");
  st.Bind(id).Bind(restored_to);
  if (auto err = st.Exec()) return errs::Wrap(err, "clear restored session");
  return errs::Error();
}

errs::Result<store::Session> SessionTable::Session(const ctx::Context& ctx, const std::string& id) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "get session");
  // The string_view is copied into a std::string because it has no + for appending a literal.
  Stmt st(call, std::string(kSelectSession) + " WHERE id = ?");
  st.Bind(id);
  return ReadOne<store::Session>(st, ScanSession, "get session");
}

errs::Result<std::vector<store::Session>> SessionTable::Sessions(const ctx::Context& ctx,
                                                          const SessionFilter& filter) {
  std::string sql(kSelectSession);
  std::vector<std::string> conds;
  if (!filter.WorkspaceID.empty()) conds.push_back("workspace_id = ?");
  if (filter.Live) conds.push_back("ended_at IS NULL");
  // The first condition is joined with WHERE and later ones with AND, so no filter leaves the
  // plain select, and both give " WHERE workspace_id = ? AND ended_at IS NULL".
  for (size_t i = 0; i < conds.size(); i++) sql += (i == 0 ? " WHERE " : " AND ") + conds[i];
  // The id settles equal creation times, which keeps the order the same from call to call.
  sql += " ORDER BY created_at, id";

  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list sessions");
  Stmt st(call, sql);
  // Must test the same thing as the condition built above, or placeholder and bind no longer
  // match. A further condition with a placeholder needs its bind in the same order as in conds.
  if (!filter.WorkspaceID.empty()) st.Bind(filter.WorkspaceID);
  return ReadAll<store::Session>(st, ScanSession, "list sessions", "scan session");
}

errs::Result<bool> SessionTable::SetSessionStatus(const ctx::Context& ctx, const std::string& id,
                                           const std::string& status, clock::Time at) {
  return SetStatus(conn_, ctx, id, status, at, /*mark=*/true);
}

errs::Result<bool> SessionTable::SetViewedSessionStatus(const ctx::Context& ctx, const std::string& id,
                                                 const std::string& status, clock::Time at) {
  return SetStatus(conn_, ctx, id, status, at, /*mark=*/false);
}

errs::Result<bool> SessionTable::SetSessionStatusIf(const ctx::Context& ctx, const std::string& id,
                                             const std::string& from, const std::string& status,
                                             clock::Time at) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "set session status");
  // Attention is absent from the SET list, so it survives even a change to "working". The time at
  // is bound twice, as the new status time and as the limit for the stored one.
  Stmt st(call,
          "UPDATE sessions SET status = ?, status_at = ?"
          " WHERE id = ? AND status = ? AND ended_at IS NULL AND status_at <= ?");
  st.Bind(status).Bind(at).Bind(id).Bind(from).Bind(at);
  if (auto err = st.Exec()) return errs::Wrap(err, "set session status");
  return ChangedOrExists(call, st.Changes(), id);
}

errs::Result<bool> SessionTable::SetAgentSessionID(const ctx::Context& ctx, const std::string& id,
                                            const std::string& agent_session_id, clock::Time at) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "set agent session id");
  // The status time is compared but not written, so storing the agent's id does not hold back a
  // status write that carries an earlier time than this one.
  Stmt st(call,
          "UPDATE sessions SET agent_session_id = ? WHERE id = ? AND ended_at IS NULL AND status_at <= ?");
  st.Bind(agent_session_id).Bind(id).Bind(at);
  if (auto err = st.Exec()) return errs::Wrap(err, "set agent session id");
  return ChangedOrExists(call, st.Changes(), id);
}

errs::Result<bool> SessionTable::AckSession(const ctx::Context& ctx, const std::string& id) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "ack session");
  // SQLite counts matched rows as changed even if the value stays the same. Without "attention =
  // 1" a second acknowledgement would therefore return true again.
  Stmt st(call, "UPDATE sessions SET attention = 0 WHERE id = ? AND attention = 1");
  st.Bind(id);
  if (auto err = st.Exec()) return errs::Wrap(err, "ack session");
  return ChangedOrExists(call, st.Changes(), id);
}

errs::Error SessionTable::SetRestoreOutcome(const ctx::Context& ctx, const std::string& id,
                                     const std::string& outcome) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "set restore outcome");
  Stmt st(call, "UPDATE sessions SET restore_outcome = ? WHERE id = ?");
  st.Bind(outcome).Bind(id);
  if (auto err = st.Exec()) return errs::Wrap(err, "set restore outcome");
  if (st.Changes() == 0) return ErrNotFound;
  return errs::Error();
}

errs::Error SessionTable::EndSession(const ctx::Context& ctx, const std::string& id, const std::string& status,
                              std::optional<int32_t> code, clock::Time at) {
  // The empty reason marks an ordinary end. SetLostReason leaves it alone as long as the status is
  // not "lost".
  return End(conn_, ctx, id, status, code, "", at);
}

errs::Error SessionTable::LoseSession(const ctx::Context& ctx, const std::string& id, const std::string& reason,
                               clock::Time at) {
  return End(conn_, ctx, id, "lost", std::nullopt, reason, at);
}

errs::Result<bool> SessionTable::SetLostReason(const ctx::Context& ctx, const std::string& id,
                                        const std::string& reason) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "set lost reason");
  // Both conditions guard what is already recorded: a session that ended with another status gets
  // no reason, and a reason once filled in is not replaced.
  Stmt st(call, "UPDATE sessions SET end_reason = ? WHERE id = ? AND status = 'lost' AND end_reason = ''");
  st.Bind(reason).Bind(id);
  if (auto err = st.Exec()) return errs::Wrap(err, "set lost reason");
  // Does not go through ChangedOrExists, so an unknown id gives false here and not ErrNotFound.
  return st.Changes() > 0;
}

}  // namespace corvane::store
