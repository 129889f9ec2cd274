// Usage health totals, imports of earlier sessions, and subscription plans.
#include <cmath>

#include "core/internal/store/query.h"
#include "core/internal/store/plans.h"

namespace corvane::store {

namespace {

// The reads take the columns from left to right, so they must stay in the order of the SELECT in
// UsageHealth. Read errors collect in the row and are checked once, before the result is handed
// out.
errs::Result<UsageHealthRow> ScanHealth(Row& r) {
  UsageHealthRow h;
  h.Agent = r.Text();
  h.Version = r.Text();
  h.Lines = r.Int();
  h.Skipped = r.Int();
  h.Responses = r.Int();
  h.LastAt = r.Time();
  if (r.err()) return r.err();
  return h;
}

// Tied in the same way to the column order of the SELECT in PlanChanges.
errs::Result<PlanChange> ScanPlan(Row& r) {
  PlanChange p;
  p.Agent = r.Text();
  p.Name = r.Text();
  p.Price = r.Real();
  p.From = r.Time();
  if (r.err()) return r.err();
  return p;
}

}  // namespace

errs::Result<std::vector<UsageHealthRow>> PlanTable::UsageHealth(const ctx::Context& ctx) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list usage health");
  Stmt st(call,
          "SELECT agent, version, lines_read, lines_skipped, responses, last_at FROM usage_health"
          " ORDER BY agent, last_at DESC, version");
  return ReadAll<UsageHealthRow>(st, ScanHealth, "list usage health", "scan usage health");
}

errs::Result<bool> PlanTable::UsageImported(const ctx::Context& ctx) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "read usage imports");
  Stmt st(call, "SELECT EXISTS (SELECT 1 FROM usage_imports)");
  // EXISTS yields one row holding 0 or 1 even when the table is empty, so an empty table reads as
  // false and not as a missing row.
  auto any = ReadOne<int64_t>(st, ScanInt, "read usage imports");
  if (!any.ok()) return any.error();
  return *any != 0;
}

errs::Error PlanTable::RecordUsageImport(const ctx::Context& ctx, clock::Time at, int64_t files,
                                     int64_t responses) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "record usage import");
  // Adds a row on each successful call. An import that found 0 files still counts, since
  // UsageImported looks for a row and not at its numbers.
  Stmt st(call, "INSERT INTO usage_imports (at, files, responses) VALUES (?, ?, ?)");
  st.Bind(at).Bind(files).Bind(responses);
  if (auto err = st.Exec()) return errs::Wrap(err, "record usage import");
  return errs::Error();
}

errs::Error PlanTable::RecordPlan(const ctx::Context& ctx, const PlanChange& plan) {
  // SQLite stores NaN as NULL, which the column refuses anyway; say why.
  if (std::isnan(plan.Price)) return errs::New("record plan: price is not a number");
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "record plan");
  // The read of the latest plan and the insert share one transaction, so another writer cannot add
  // a plan between them.
  Tx tx(call);
  if (auto err = tx.Begin()) return errs::Wrap(err, "record plan");
  {
    // Latest means last inserted (rowid), not latest From. Recording A at 20, B at 100 and then A
    // at 20 again gives three rows, while a second A at 20 straight after the first gives none,
    // even with a different From: the stored start time stays.
    Stmt st(call, "SELECT name, price FROM usage_plans WHERE agent = ? ORDER BY rowid DESC LIMIT 1");
    st.Bind(plan.Agent);
    auto row = st.Step();
    if (!row.ok()) return errs::Wrap(row.error(), "read latest plan");
    if (*row) {
      Row r(st);
      std::string name = r.Text();
      double price = r.Real();
      if (r.err()) return errs::Wrap(r.err(), "read latest plan");
      // Exact comparison: a NaN price never equals and is recorded again.
      if (name == plan.Name && price == plan.Price) return errs::Error();
    }
  }
  Stmt st(call, "INSERT INTO usage_plans (agent, name, price, from_at) VALUES (?, ?, ?, ?)");
  st.Bind(plan.Agent).Bind(plan.Name).Bind(plan.Price).Bind(plan.From);
  if (auto err = st.Exec()) return errs::Wrap(err, "record plan");
  if (auto err = tx.Commit()) return errs::Wrap(err, "record plan");
  return errs::Error();
}

errs::Result<std::vector<PlanChange>> PlanTable::PlanChanges(const ctx::Context& ctx) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list plans");
  // The last entry for an agent here need not be the one RecordPlan compares with, because a plan
  // may be recorded with an earlier start time than the one before it.
  Stmt st(call, "SELECT agent, name, price, from_at FROM usage_plans ORDER BY from_at, rowid");
  return ReadAll<PlanChange>(st, ScanPlan, "list plans", "scan plan");
}

}  // namespace corvane::store
