/*
 * Turns the plan settings into history entries and a history into the cost of a period. SyncPlans
 * reads the price text of each agent and passes a running or ended plan to the store. PlanCost
 * later walks a period day by day, asking InForce which entry applies. Both rely on the history
 * being in time order, since the later entry in the list wins.
 */
#include "core/internal/usage/plans.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "core/internal/usage/calendar.h"

namespace corvane::usage {
namespace {

// The price text as a number; empty is 0.
errs::Result<double> ParsePrice(const std::string& text) {
  if (text.empty()) return 0.0;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // look like one.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // strtod skips leading space and stops at the first character it can't use, so both ends are
  // checked: " 5" and "5 USD" are refused.
  if (end != text.c_str() + text.size() || std::isspace(static_cast<unsigned char>(text[0]))) {
    return errs::Errorf("strconv.ParseFloat: parsing \"{}\": invalid syntax", text);
  }
  // A price must be a plain amount: no infinity, no NaN.
  if (errno == ERANGE || !std::isfinite(v)) {
    return errs::Errorf("strconv.ParseFloat: parsing \"{}\": value out of range", text);
  }
  return v;
}

// Needs a non-empty list. When no entry dates from before the month's start, the first one
// applies, so a plan first recorded on 10 March counts from 1 March, and earlier too.
const store::PlanChange* InForce(const std::vector<const store::PlanChange*>& kept, clock::Time day) {
  Date d = LocalDate(day);
  clock::Time month_start = Midnight(Date{d.Year, d.Month, 1});
  const store::PlanChange* plan = kept.front();
  for (const store::PlanChange* c : kept) {
    if (c->From <= month_start) plan = c;
  }
  return plan;
}

}  // namespace

errs::Error SyncPlans(const ctx::Context& ctx, store::Store& st, const settings::Settings& s, clock::Time now) {
  auto history = st.Plans().PlanChanges(ctx);
  if (!history.ok()) return history.error();
  std::map<std::string, double> latest;
  for (const store::PlanChange& c : *history) latest[c.Agent] = c.Price;
  for (const char* agent : {"claude", "codex"}) {
    std::string prefix = std::string("plans.") + agent;
    std::string name = s.String(prefix + ".name");
    auto price = ParsePrice(s.String(prefix + ".price"));
    if (!price.ok()) return errs::Errorf("plan price of {}: {}", agent, price.error());
    // A price above 0 goes to RecordPlan on every call; no comparison with the latest entry is
    // made here.
    store::PlanChange change{agent, name, *price, now};
    if (*price <= 0) {
      auto it = latest.find(agent);
      // Without a running plan there is nothing to end, so repeated calls add no further end
      // entries.
      if (it == latest.end() || it->second <= 0) continue;
      change = store::PlanChange{agent, "", 0, now};
    }
    if (errs::Error err = st.Plans().RecordPlan(ctx, change)) return err;
  }
  return {};
}

PlanShare PlanCost(const std::vector<store::PlanChange>& history, const std::string& agent, const Period& p) {
  std::vector<const store::PlanChange*> kept;
  for (const store::PlanChange& c : history) {
    if (c.Agent == agent) kept.push_back(&c);
  }
  PlanShare share;
  if (kept.empty() || !(p.From < p.To)) return share;
  for (clock::Time day = p.From; day < p.To;) {
    const store::PlanChange* plan = InForce(kept, day);
    Date d = LocalDate(day);
    share.Dollars += plan->Price / DaysInMonth(d.Year, d.Month);
    if (plan->Price > 0) share.Paid = true;
    clock::Time next = AddCalendarDays(day, 1);
    // Ends the loop should the next day not lie later, which would otherwise never finish.
    if (next <= day) break;
    day = next;
  }
  // To is exclusive, so the last day is one calendar day before it.
  share.Name = InForce(kept, AddCalendarDays(p.To, -1))->Name;
  return share;
}

}  // namespace corvane::usage
