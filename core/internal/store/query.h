// Small helpers shared by the operations: reading one row or all rows with
// a row decoder, and the "changed, or does the session exist" answer of
// the conditional session writes.
#ifndef CORVANE_STORE_QUERY_H_
#define CORVANE_STORE_QUERY_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/internal/errs/result.h"
#include "core/internal/store/errors.h"
#include "core/internal/store/rows.h"
#include "core/internal/store/stmt.h"

namespace corvane::store {

// The one row st yields, decoded by scan (errs::Result<T>(Row&)):
// ErrNotFound without a row, any failure wrapped as "<phrase>: ...".
template <typename T, typename Scan>
errs::Result<T> ReadOne(Stmt& st, Scan scan, std::string_view phrase) {
  auto row = st.Step();
  if (!row.ok()) return errs::Wrap(row.error(), phrase);
  if (!*row) return ErrNotFound;
  Row r(st);
  errs::Result<T> v = scan(r);
  if (!v.ok()) return errs::Wrap(v.error(), phrase);
  return v;
}

// Every row st yields, in order. A failing statement is "<list>: ...", a
// row that does not decode "<scan_phrase>: ..."; either returns no rows.
template <typename T, typename Scan>
errs::Result<std::vector<T>> ReadAll(Stmt& st, Scan scan, std::string_view list,
                                     std::string_view scan_phrase) {
  std::vector<T> out;
  for (;;) {
    auto row = st.Step();
    if (!row.ok()) return errs::Wrap(row.error(), list);
    if (!*row) return out;
    Row r(st);
    errs::Result<T> v = scan(r);
    if (!v.ok()) return errs::Wrap(v.error(), scan_phrase);
    out.push_back(std::move(*v));
  }
}

// A row of one text column.
inline errs::Result<std::string> ScanText(Row& r) {
  std::string s = r.Text();
  if (r.err()) return r.err();
  return s;
}

// A row of one integer column.
inline errs::Result<int64_t> ScanInt(Row& r) {
  int64_t n = r.Int();
  if (r.err()) return r.err();
  return n;
}

// After a conditional write of session id that changed `changes` rows:
// true when it matched, false when the session exists but was excluded,
// ErrNotFound when there is no such session.
errs::Result<bool> ChangedOrExists(Call& call, int64_t changes, const std::string& id);

// Records the name of a project or workspace for usage reports, replacing
// name and project id of a known id; the kind stays as first recorded.
errs::Error UpsertUsageName(Call& call, const std::string& id, const std::string& kind,
                            const std::string& name, const std::string& project_id);

// Records the current names of a workspace and its project; returns the
// project id, also next to an error of the second write.
struct UsageNamesResult {
  std::string project_id;
  errs::Error err;
};
UsageNamesResult RecordUsageNames(Call& call, const std::string& workspace_id);

// Inside the caller's transaction: the names of the session's workspace
// and project, and the session's usage row unless it has one.
errs::Error RecordUsageSession(Call& call, const Session& s);

}  // namespace corvane::store

#endif  // CORVANE_STORE_QUERY_H_
