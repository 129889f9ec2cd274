// BuildReport: what the agents cost and did in a period, as one
// UsageReport: tokens and list-price cost per agent, model, project and
// workspace, cost per day or week, plan cost, working and waiting time,
// merged pull requests, and reading-health warnings.
//
//   auto report = usage::BuildReport(ctx, {.Store = &st, .Prices = table, .PriceSource = "builtin",
//                                          .Now = clock::Now()}, request);
//
// Reads the store only and shares nothing, so reports may be built at once
// from several threads. Responses are streamed from the store one calendar
// day at a time; status events are read 500 sessions at a time. A bad
// period fails with the period's error (wrapping ErrInvalidPeriod); store
// failures are returned unchanged and no partial report is given.
#ifndef CORVANE_USAGE_REPORT_H_
#define CORVANE_USAGE_REPORT_H_

#include <string>

#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/pricing/table.h"
#include "core/internal/store/store.h"
#include "corvane/v1/usage.pb.h"

namespace corvane::usage {

inline constexpr size_t kStatusBatch = 500;

struct ReportInput {
  store::Store* Store = nullptr;
  pricing::Table Prices;
  std::string PriceSource;       // "builtin" or "downloaded"
  clock::Time PricesUpdatedAt;   // zero: never downloaded
  clock::Time Now;               // its local zone is the report's
};

errs::Result<v1::UsageReport> BuildReport(const ctx::Context& ctx, const ReportInput& in,
                                          const v1::GetUsageRequest& req);

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_REPORT_H_
