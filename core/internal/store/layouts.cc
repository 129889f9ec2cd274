// Pane layouts: one JSON text per workspace, stored as handed over.
#include "core/internal/store/query.h"
#include "core/internal/store/layouts.h"

namespace corvane::store {

errs::Error LayoutTable::SetLayout(const ctx::Context& ctx, const std::string& workspace_id,
                             const std::string& layout) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "set layout");
  // The conflict clause needs workspace_id to be unique, so a second layout replaces the first and
  // a workspace has at most one row. The text is bound as it came; nothing here checks that it is
  // JSON.
  Stmt st(call,
          "INSERT INTO layouts (workspace_id, layout) VALUES (?, ?)"
          " ON CONFLICT (workspace_id) DO UPDATE SET layout = excluded.layout");
  st.Bind(workspace_id).Bind(layout);
  if (auto err = st.Exec()) return errs::Wrap(err, "set layout");
  return errs::Error();
}

errs::Result<std::string> LayoutTable::Layout(const ctx::Context& ctx, const std::string& workspace_id) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "get layout");
  // At most one row can match, for the reason given in SetLayout, so no ORDER BY or LIMIT is
  // needed.
  Stmt st(call, "SELECT layout FROM layouts WHERE workspace_id = ?");
  st.Bind(workspace_id);
  return ReadOne<std::string>(st, ScanText, "get layout");
}

}  // namespace corvane::store
