// Configured forge hosts, and the head commits seen for pull requests.
#include "core/internal/store/codec.h"
#include "core/internal/store/query.h"
#include "core/internal/store/forge.h"

namespace corvane::store {

// Rows are read and decoded while the Call holds the connection, so other operations wait until
// the list is complete. One row that fails to step, scan or decode fails the whole listing, and no
// partial list is returned.
errs::Result<std::vector<ForgeHost>> ForgeTable::ForgeHosts(const ctx::Context& ctx) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list forge hosts");
  Stmt st(call, "SELECT host, kind, method, credentials, updated_at FROM forge_hosts ORDER BY host");
  std::vector<ForgeHost> out;
  for (;;) {
    auto row = st.Step();
    if (!row.ok()) return errs::Wrap(row.error(), "list forge hosts");
    if (!*row) return out;
    Row r(st);
    ForgeHost h;
    h.Host = r.Text();
    h.Kind = r.Text();
    h.Method = r.Text();
    // Row hands out columns in SELECT order, so these reads must follow the column list above. The
    // text is decoded only once r.err() shows that the whole row was read.
    std::string creds = r.Text();
    h.UpdatedAt = r.Time();
    if (r.err()) return errs::Wrap(r.err(), "scan forge host");
    auto decoded = DecodeCredentials(creds);
    if (!decoded.ok()) return errs::Errorf("decode forge credentials of {}: {}", h.Host, decoded.error());
    h.Credentials = std::move(*decoded);
    out.push_back(std::move(h));
  }
}

errs::Error ForgeTable::PutForgeHost(const ctx::Context& ctx, const ForgeHost& h) {
  // Encoded before the connection is taken, so this work keeps no other operation waiting.
  std::string creds = EncodeCredentials(h.Credentials);
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "put forge host");
  // The conflict branch overwrites each column but the key. Credentials are replaced as one text,
  // not merged: an owner missing from h is gone afterwards.
  Stmt st(call,
          "INSERT INTO forge_hosts (host, kind, method, credentials, updated_at) VALUES (?, ?, ?, ?, ?)"
          " ON CONFLICT (host) DO UPDATE SET kind = excluded.kind, method = excluded.method,"
          " credentials = excluded.credentials, updated_at = excluded.updated_at");
  st.Bind(h.Host).Bind(h.Kind).Bind(h.Method).Bind(creds).Bind(h.UpdatedAt);
  if (auto err = st.Exec()) return errs::Wrap(err, "put forge host");
  return errs::Error();
}

errs::Error ForgeTable::DeleteForgeHost(const ctx::Context& ctx, const std::string& host) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "delete forge host");
  Stmt st(call, "DELETE FROM forge_hosts WHERE host = ?");
  st.Bind(host);
  if (auto err = st.Exec()) return errs::Wrap(err, "delete forge host");
  if (st.Changes() == 0) return ErrNotFound;
  return errs::Error();
}

errs::Error ForgeTable::RecordPRHead(const ctx::Context& ctx, const std::string& project_id, int64_t number,
                                const std::string& head_commit, clock::Time at) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "record pull request head");
  // The conflict key includes the commit, so a new head for the same number adds a row beside the
  // older ones. Seeing commit "a" at 100 and again at 900 leaves one row with seen_at 100.
  Stmt st(call,
          "INSERT INTO pr_heads (project_id, number, head_commit, seen_at) VALUES (?, ?, ?, ?)"
          " ON CONFLICT (project_id, number, head_commit) DO NOTHING");
  st.Bind(project_id).Bind(number).Bind(head_commit).Bind(at);
  if (auto err = st.Exec()) return errs::Wrap(err, "record pull request head");
  return errs::Error();
}

errs::Result<std::vector<std::string>> ForgeTable::PRHeads(const ctx::Context& ctx, const std::string& project_id,
                                                      int64_t number) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list pull request heads");
  // head_commit settles ties between heads seen at the same time, which keeps the order the same
  // from call to call.
  Stmt st(call,
          "SELECT head_commit FROM pr_heads WHERE project_id = ? AND number = ?"
          " ORDER BY seen_at DESC, head_commit");
  st.Bind(project_id).Bind(number);
  return ReadAll<std::string>(st, ScanText, "list pull request heads", "scan pull request head");
}

}  // namespace corvane::store
