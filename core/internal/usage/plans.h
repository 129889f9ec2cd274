// Subscription plans: the history of what each agent's plan cost, kept
// from the settings plans.<agent>.name and plans.<agent>.price, and its
// share of a period, prorated per calendar day.
#ifndef CORVANE_USAGE_PLANS_H_
#define CORVANE_USAGE_PLANS_H_

#include <string>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"
#include "core/internal/settings/settings.h"
#include "core/internal/store/store.h"
#include "core/internal/usage/period.h"

namespace corvane::usage {

// Records each agent's current plan ("claude", then "codex") in the
// history when it changed, and the end of a plan whose price was emptied.
// A price that is not a number stops the call:
//   plan price of claude: strconv.ParseFloat: parsing "twenty": invalid syntax
errs::Error SyncPlans(const ctx::Context& ctx, store::Store& st, const settings::Settings& s, clock::Time now);

struct PlanShare {
  double Dollars = 0;
  std::string Name;   // the plan in force on the period's last day
  bool Paid = false;  // a plan with a price above 0 on some day
};

// The agent's plans over p: each day adds the monthly price of the plan in
// force at the start of that day's month, divided by the month's days.
PlanShare PlanCost(const std::vector<store::PlanChange>& history, const std::string& agent, const Period& p);

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_PLANS_H_
