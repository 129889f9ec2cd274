// Agent transcripts: how far each file was read, the responses read from
// it, and the reading health per agent version.
#include <map>
#include <utility>

#include "core/internal/store/codec.h"
#include "core/internal/store/query.h"
#include "core/internal/store/transcripts.h"

namespace corvane::store {

namespace {

// ScanTranscript reads these columns by position, so a column added or moved here must be added or
// moved there too.
constexpr std::string_view kSelectTranscript =
    "SELECT path, agent, agent_session_id, workspace_id, project_id, imported, dev, ino, read_offset, state"
    " FROM transcript_files";

// The order must match ScanResponse. The agent version is not among the columns: it is used for
// the health counts at commit time, so responses read back have an empty Version.
constexpr std::string_view kSelectResponse =
    "SELECT dedupe_key, agent, agent_session_id, session_id, workspace_id, project_id, model, at, input,"
    " output, cache_read, cache_write_5m, cache_write_1h, web_search, speed, tier, geo, imported"
    " FROM usage_responses";

// Both writers of the state column, registration and commit, go through this, so an empty state is
// stored as an empty JSON object.
std::string StateOrEmpty(const std::string& state) { return state.empty() ? "{}" : state; }

errs::Result<TranscriptFile> ScanTranscript(Row& r) {
  TranscriptFile f;
  f.Path = r.Text();
  f.Agent = r.Text();
  f.AgentSessionID = r.Text();
  f.WorkspaceID = r.Text();
  f.ProjectID = r.Text();
  f.Imported = r.Bool();
  // The column holds a signed integer; reading it as unsigned undoes the cast made on writing, so
  // ids with the top bit set come back unchanged.
  f.Dev = r.Uint();
  f.Ino = r.Uint();
  f.Offset = r.Int();
  f.State = r.Text();
  // One check after the last column covers the whole row; f is not handed out if a read failed.
  if (r.err()) return r.err();
  return f;
}

// Fills u, reusing its strings' storage: a scan reads every row into one.
errs::Error ScanResponse(Row& r, UsageResponse& u) {
  // An empty column has to be written to u as well, since u may still hold the text of the row
  // before.
  r.TextTo(u.DedupeKey);
  r.TextTo(u.Agent);
  r.TextTo(u.AgentSessionID);
  r.TextTo(u.SessionID);
  r.TextTo(u.WorkspaceID);
  r.TextTo(u.ProjectID);
  r.TextTo(u.Model);
  u.At = r.Time();
  u.Input = r.Int();
  u.Output = r.Int();
  u.CacheRead = r.Int();
  u.CacheWrite5m = r.Int();
  u.CacheWrite1h = r.Int();
  u.WebSearch = r.Int();
  r.TextTo(u.Speed);
  r.TextTo(u.Tier);
  r.TextTo(u.Geo);
  u.Imported = r.Bool();
  return r.err();
}

// Serves both public listings: a null agent_session_id lists all files, a non-null one filters on
// it. The two null checks must agree, or the placeholder and the bound value no longer match.
errs::Result<std::vector<TranscriptFile>> ListTranscripts(Conn* conn, const ctx::Context& ctx,
                                                          const std::string* agent_session_id) {
  Call call(conn, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list transcripts");
  std::string sql(kSelectTranscript);
  if (agent_session_id != nullptr) sql += " WHERE agent_session_id = ?";
  sql += " ORDER BY path";
  Stmt st(call, sql);
  if (agent_session_id != nullptr) st.Bind(*agent_session_id);
  return ReadAll<TranscriptFile>(st, ScanTranscript, "list transcripts", "scan transcript");
}

// Adds one commit's counts to the running totals of an agent version.
errs::Error AddHealth(Call& call, const std::string& agent, const std::string& version, int64_t lines,
                      int64_t skipped, int64_t responses, clock::Time at) {
  // In the DO UPDATE part a bare column is the stored value and excluded is the new one. With 40
  // lines stored, a commit of 1 more gives 41. last_at takes the later of the two, so a commit
  // with an older time does not move it back.
  Stmt st(call,
          "INSERT INTO usage_health (agent, version, lines_read, lines_skipped, responses, last_at)"
          " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (agent, version) DO UPDATE SET"
          " lines_read = lines_read + excluded.lines_read,"
          " lines_skipped = lines_skipped + excluded.lines_skipped,"
          " responses = responses + excluded.responses, last_at = max(last_at, excluded.last_at)");
  st.Bind(agent).Bind(version).Bind(lines).Bind(skipped).Bind(responses).Bind(at);
  if (auto err = st.Exec()) return errs::Wrap(err, "record usage health");
  return errs::Error();
}

}  // namespace

errs::Result<bool> TranscriptTable::RegisterTranscript(const ctx::Context& ctx, const TranscriptFile& f) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "register transcript");
  // The first registration wins; later ones change nothing.
  Stmt st(call,
          "INSERT INTO transcript_files (path, agent, agent_session_id, workspace_id, project_id, imported,"
          " dev, ino, read_offset, state, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
          " ON CONFLICT (path) DO NOTHING");
  st.Bind(f.Path).Bind(f.Agent).Bind(f.AgentSessionID).Bind(f.WorkspaceID).Bind(f.ProjectID).Bind(f.Imported);
  // SQLite integers are signed 64-bit, so the ids are stored bit for bit: an inode with all bits
  // set becomes -1 in the table and is turned back by ScanTranscript.
  st.Bind(static_cast<int64_t>(f.Dev)).Bind(static_cast<int64_t>(f.Ino)).Bind(f.Offset);
  st.Bind(StateOrEmpty(f.State)).Bind(clock::Now());
  if (auto err = st.Exec()) return errs::Wrap(err, "register transcript");
  // A path conflict changes no row, which tells a known path from a new one without a second
  // query.
  return st.Changes() == 1;
}

errs::Result<std::vector<TranscriptFile>> TranscriptTable::Transcripts(const ctx::Context& ctx,
                                                             const std::string& agent_session_id) {
  return ListTranscripts(conn_, ctx, &agent_session_id);
}

errs::Result<std::vector<TranscriptFile>> TranscriptTable::AllTranscripts(const ctx::Context& ctx) {
  return ListTranscripts(conn_, ctx, nullptr);
}

errs::Result<int64_t> TranscriptTable::CommitTranscriptRead(const ctx::Context& ctx, const std::string& path,
                                                  uint64_t dev, uint64_t ino, int64_t offset,
                                                  const std::string& state,
                                                  const std::vector<UsageResponse>& responses,
                                                  const std::vector<HealthDelta>& deltas, clock::Time at) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "begin transcript commit");
  // The responses of a chunk and the position after it are stored together
  // or not at all, so a failed chunk is read again from the old position.
  Tx tx(call);
  // From here on, an early return skips Commit, and what was written before it is dropped with the
  // transaction.
  if (auto err = tx.Begin()) return errs::Wrap(err, "begin transcript commit");

  // Filled with newly inserted rows and not with repeated ones, so reading a chunk twice does not
  // raise the health totals.
  std::map<std::pair<std::string, std::string>, int64_t> counts;  // (agent, version): new rows
  int64_t inserted = 0;
  // One statement for all rows; the responses outlive it, so their text is
  // bound without copies.
  Stmt ins(call,
           "INSERT INTO usage_responses (dedupe_key, agent, agent_session_id, session_id, workspace_id,"
           " project_id, model, at, input, output, cache_read, cache_write_5m, cache_write_1h, web_search,"
           " speed, tier, geo, imported) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
           " ON CONFLICT (dedupe_key) DO NOTHING");
  for (const UsageResponse& u : responses) {
    // The statement is run once per response, so it is reset before new values are bound. The
    // binds follow the column list above.
    ins.Reset();
    ins.BindRef(u.DedupeKey).BindRef(u.Agent).BindRef(u.AgentSessionID).BindRef(u.SessionID);
    ins.BindRef(u.WorkspaceID).BindRef(u.ProjectID).BindRef(u.Model).Bind(u.At).Bind(u.Input).Bind(u.Output);
    ins.Bind(u.CacheRead).Bind(u.CacheWrite5m).Bind(u.CacheWrite1h).Bind(u.WebSearch).BindRef(u.Speed);
    ins.BindRef(u.Tier).BindRef(u.Geo).Bind(u.Imported);
    if (auto err = ins.Exec()) return errs::Wrap(err, "store usage response");
    // Zero changes means the key is already stored, perhaps by an earlier element of this same
    // vector; such a response goes on to the update below.
    if (ins.Changes() == 1) {
      counts[{u.Agent, u.Version}]++;
      inserted++;
      continue;
    }
    // Seen before: a later read of the same response may only raise counts.
    Stmt upd(call,
             "UPDATE usage_responses SET input = max(input, ?), output = max(output, ?),"
             " cache_read = max(cache_read, ?), cache_write_5m = max(cache_write_5m, ?),"
             " cache_write_1h = max(cache_write_1h, ?), web_search = max(web_search, ?)"
             " WHERE dedupe_key = ?");
    // With 5 input and 5 output stored, a repeat with 3 and 9 leaves 5 and 9. Time, model and the
    // other text columns keep the values of the first read.
    upd.Bind(u.Input).Bind(u.Output).Bind(u.CacheRead).Bind(u.CacheWrite5m).Bind(u.CacheWrite1h);
    upd.Bind(u.WebSearch).Bind(u.DedupeKey);
    if (auto err = upd.Exec()) return errs::Wrap(err, "update usage response");
  }

  {
    Stmt st(call,
            "UPDATE transcript_files SET dev = ?, ino = ?, read_offset = ?, state = ?, updated_at = ?"
            " WHERE path = ?");
    // The position is replaced as given, not raised to a maximum, so a lower offset takes effect
    // too.
    st.Bind(static_cast<int64_t>(dev)).Bind(static_cast<int64_t>(ino)).Bind(offset);
    st.Bind(StateOrEmpty(state)).Bind(at).Bind(path);
    if (auto err = st.Exec()) return errs::Wrap(err, "update transcript cursor");
    // No changed row means the path was not registered. The responses inserted above are then
    // dropped as well, because the transaction is not committed.
    if (st.Changes() == 0) return errs::Wrap(ErrNotFound, "update transcript cursor");
  }

  for (const HealthDelta& d : deltas) {
    int64_t n = 0;
    // The first delta of a version takes its count of new responses and erases it, so a second
    // delta of that version adds its lines with a count of 0. Entries still in the map afterwards
    // had no delta.
    auto it = counts.find({d.Agent, d.Version});
    if (it != counts.end()) {
      n = it->second;
      counts.erase(it);
    }
    if (auto err = AddHealth(call, d.Agent, d.Version, d.Lines, d.Skipped, n, at)) return err;
  }
  // Versions with new responses but no lines reported still count them.
  for (const auto& [key, n] : counts) {
    if (auto err = AddHealth(call, key.first, key.second, 0, 0, n, at)) return err;
  }

  if (auto err = tx.Commit()) return errs::Wrap(err, "commit transcript read");
  // Counts inserted rows; responses that were merged into stored ones are not in it.
  return inserted;
}

errs::Error TranscriptTable::ScanUsageResponses(const ctx::Context& ctx, clock::Time from, clock::Time to,
                                      const std::function<errs::Error(const UsageResponse&)>& visit) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list usage responses");
  // The key breaks ties between equal times, which keeps the order the same from one scan to the
  // next.
  Stmt st(call, std::string(kSelectResponse) + " WHERE at >= ? AND at < ? ORDER BY at, dedupe_key");
  st.Bind(from).Bind(to);
  // One object serves the whole scan, so a visitor must copy what it wants to keep: the next row
  // overwrites it.
  UsageResponse u;
  for (;;) {
    auto row = st.Step();
    if (!row.ok()) return errs::Wrap(row.error(), "list usage responses");
    if (!*row) return errs::Error();
    Row r(st);
    if (auto err = ScanResponse(r, u)) return errs::Wrap(err, "scan usage response");
    if (auto err = visit(u)) return err;
  }
}

// Collects the scan into a vector. The scan has ended when this returns, so unlike a visitor, the
// caller may use the store while it walks the list.
errs::Result<std::vector<UsageResponse>> TranscriptTable::UsageResponses(const ctx::Context& ctx, clock::Time from,
                                                               clock::Time to) {
  std::vector<UsageResponse> out;
  auto err = ScanUsageResponses(ctx, from, to, [&](const UsageResponse& u) {
    // The push copies u, which the scan is about to reuse.
    out.push_back(u);
    return errs::Error();
  });
  if (err) return err;
  return out;
}

}  // namespace corvane::store
