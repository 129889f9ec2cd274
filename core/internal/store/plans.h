// Usage health totals, imports of earlier sessions, and subscription plans.
// Reached as store.Plans(); the rules of store.h hold for every call.
#ifndef CORVANE_STORE_PLANS_H_
#define CORVANE_STORE_PLANS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/errors.h"
#include "core/internal/store/rows.h"

namespace corvane::store {

class Conn;

class PlanTable {
 public:
  explicit PlanTable(Conn* conn) : conn_(conn) {}

  // By agent, then newest, then version.
  errs::Result<std::vector<UsageHealthRow>> UsageHealth(const ctx::Context& ctx);
  // Whether an import of earlier sessions has completed.
  errs::Result<bool> UsageImported(const ctx::Context& ctx);
  errs::Error RecordUsageImport(const ctx::Context& ctx, clock::Time at, int64_t files, int64_t responses);
  // Appends the plan unless the agent's latest one has the same name and
  // price.
  errs::Error RecordPlan(const ctx::Context& ctx, const PlanChange& plan);
  // By start time, then insertion.
  errs::Result<std::vector<PlanChange>> PlanChanges(const ctx::Context& ctx);

 private:
  Conn* conn_;
};

}  // namespace corvane::store

#endif  // CORVANE_STORE_PLANS_H_
