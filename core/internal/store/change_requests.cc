// The cached state of followed pull requests.
#include "core/internal/store/query.h"
#include "core/internal/store/change_requests.h"

namespace corvane::store {

namespace {

// Shared by both list queries. The column order is a contract with ScanChangeRequest, which reads
// by position, so a new column has to go to the same place in both.
constexpr std::string_view kSelectChangeRequest =
    "SELECT host, repo, number, forge, url, title, state, draft, head_branch, head_owner, base_branch,"
    " head_commit, workspace_id, workspace_name, project_id, project_name, additions, deletions,"
    " opened_at, merged_at, closed_at, fetched_at, detail, stack FROM change_requests";

// Reads the 24 columns of kSelectChangeRequest in their order. A read swapped with a neighbour of
// the same type would raise no error and just fill the wrong field.
errs::Result<ChangeRequest> ScanChangeRequest(Row& r) {
  ChangeRequest c;
  c.Host = r.Text();
  c.Repo = r.Text();
  c.Number = r.Int();
  c.Forge = r.Text();
  c.URL = r.Text();
  c.Title = r.Text();
  c.State = r.Text();
  c.Draft = r.Bool();
  c.HeadBranch = r.Text();
  c.HeadOwner = r.Text();
  c.BaseBranch = r.Text();
  c.HeadCommit = r.Text();
  c.WorkspaceID = r.Text();
  c.WorkspaceName = r.Text();
  c.ProjectID = r.Text();
  c.ProjectName = r.Text();
  c.Additions = r.Int();
  c.Deletions = r.Int();
  c.OpenedAt = r.Time();
  // Merge and closing times are optional, as a request that is still open has neither; the opening
  // and fetching times are read as required.
  c.MergedAt = r.OptTime();
  c.ClosedAt = r.OptTime();
  c.FetchedAt = r.Time();
  c.Detail = r.Blob();
  c.Stack = r.Blob();
  // Errors are looked at once, after the last column, so a partly read request is not returned.
  if (r.err()) return r.err();
  return c;
}

}  // namespace

// The row is identified by host, repo and number. One statement both inserts and refreshes, so
// there is no gap between a lookup and a write in which another writer could add the same key.
errs::Error ChangeRequestTable::UpsertChangeRequest(const ctx::Context& ctx, const ChangeRequest& c) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "upsert change request");
  // Owner fields and the opening time are decided when the row is first
  // stored; the stack has its own writer.
  Stmt st(call,
          "INSERT INTO change_requests (host, repo, number, forge, url, title, state, draft, head_branch,"
          " head_owner, base_branch, head_commit, workspace_id, workspace_name, project_id, project_name,"
          " additions, deletions, opened_at, merged_at, closed_at, fetched_at, detail)"
          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
          " ON CONFLICT (host, repo, number) DO UPDATE SET forge = excluded.forge, url = excluded.url,"
          " title = excluded.title, state = excluded.state, draft = excluded.draft,"
          " head_branch = excluded.head_branch, head_owner = excluded.head_owner,"
          " base_branch = excluded.base_branch, head_commit = excluded.head_commit,"
          " additions = excluded.additions, deletions = excluded.deletions, merged_at = excluded.merged_at,"
          " closed_at = excluded.closed_at, fetched_at = excluded.fetched_at, detail = excluded.detail");
  // The 23 binds follow the column list of the INSERT, which is the SELECT list without the stack.
  st.Bind(c.Host).Bind(c.Repo).Bind(c.Number).Bind(c.Forge).Bind(c.URL).Bind(c.Title).Bind(c.State);
  st.Bind(c.Draft).Bind(c.HeadBranch).Bind(c.HeadOwner).Bind(c.BaseBranch).Bind(c.HeadCommit);
  // Bound on every call but used for a new row alone, since the conflict branch does not name
  // these columns. A request first stored under workspace w1 stays with w1 even if a later fetch
  // passes w2. The same goes for the opening time on the next line.
  st.Bind(c.WorkspaceID).Bind(c.WorkspaceName).Bind(c.ProjectID).Bind(c.ProjectName);
  st.Bind(c.Additions).Bind(c.Deletions).Bind(c.OpenedAt).Bind(c.MergedAt).Bind(c.ClosedAt);
  st.Bind(c.FetchedAt).BindBlob(c.Detail);
  if (auto err = st.Exec()) return errs::Wrap(err, "upsert change request");
  return errs::Error();
}

// Kept apart from the upsert so that refreshing the fetched fields cannot wipe the stack. The
// count of changed rows is not looked at, which is why an unknown key passes as success.
errs::Error ChangeRequestTable::SetChangeRequestStack(const ctx::Context& ctx, const std::string& host,
                                         const std::string& repo, int64_t number, const std::string& stack) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "set change request stack");
  Stmt st(call, "UPDATE change_requests SET stack = ? WHERE host = ? AND repo = ? AND number = ?");
  // The stack is bound first because SET stands before the key in the statement.
  st.BindBlob(stack).Bind(host).Bind(repo).Bind(number);
  if (auto err = st.Exec()) return errs::Wrap(err, "set change request stack");
  return errs::Error();
}

// Each filter field that is set adds a condition, and all of them must hold; an empty filter lists
// the whole table.
errs::Result<std::vector<ChangeRequest>> ChangeRequestTable::ChangeRequests(const ctx::Context& ctx,
                                                               const ChangeRequestFilter& filter) {
  std::string sql(kSelectChangeRequest);
  std::vector<std::string> conds;
  // Holds one value per placeholder, in the order of the conditions. A condition with a
  // placeholder must add to both lists, or the binds below shift.
  std::vector<std::string> args;
  if (!filter.WorkspaceID.empty()) {
    conds.push_back("workspace_id = ?");
    args.push_back(filter.WorkspaceID);
  }
  if (!filter.Host.empty()) {
    conds.push_back("host = ?");
    args.push_back(filter.Host);
  }
  if (!filter.Repo.empty()) {
    conds.push_back("repo = ?");
    args.push_back(filter.Repo);
  }
  // A literal with no placeholder, so it adds nothing to args and leaves their order intact.
  if (filter.OpenOnly) conds.push_back("state = 'open'");
  // With host h and OpenOnly set this appends " WHERE host = ? AND state = 'open'", and h is the
  // one value to bind. Filter values travel as binds and do not enter the text.
  for (size_t i = 0; i < conds.size(); i++) sql += (i == 0 ? " WHERE " : " AND ") + conds[i];
  // The key follows the time so that requests opened at the same moment keep a fixed order between
  // calls.
  sql += " ORDER BY opened_at DESC, host, repo, number";

  // The connection is taken after the text is complete, so other callers do not wait while it is
  // built.
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list change requests");
  Stmt st(call, sql);
  for (const std::string& a : args) st.Bind(a);
  return ReadAll<ChangeRequest>(st, ScanChangeRequest, "list change requests", "scan change request");
}

// The range is half open, so adjoining periods share no request: one merged exactly at the
// boundary belongs to the later period. A NULL merged_at satisfies neither comparison, which keeps
// unmerged requests out.
errs::Result<std::vector<ChangeRequest>> ChangeRequestTable::MergedChangeRequests(const ctx::Context& ctx,
                                                                     clock::Time from, clock::Time to) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list change requests");
  Stmt st(call, std::string(kSelectChangeRequest) +
                    " WHERE merged_at >= ? AND merged_at < ? ORDER BY merged_at, host, repo, number");
  st.Bind(from).Bind(to);
  return ReadAll<ChangeRequest>(st, ScanChangeRequest, "list change requests", "scan change request");
}

}  // namespace corvane::store
