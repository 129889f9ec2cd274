/*
 * Turns a usage report into terminal text. WriteUsage prints the heading, the totals, the plan
 * lines, the table and then the warnings; UsageTable builds that table's cells, and the small
 * formatters make the figures. Totals, the overall hit ratio and the per-PR cost are read from the
 * report, not summed from rows. Period ends in the report are exclusive, so a day is taken off
 * before one is shown.
 */
#include "core/internal/cli/usage_text.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>

#include "core/internal/cli/visible.h"
#include "core/internal/cli/words.h"
#include "core/internal/rpc/timestamp.h"
#include "core/internal/usage/calendar.h"

namespace corvane::cli {
namespace {

int64_t Round(double v) { return static_cast<int64_t>(std::round(v)); }  // halves away from zero

int64_t TokenTotal(const v1::UsageTokens& t) {
  return t.input() + t.output() + t.cache_read() + t.cache_write_5m() + t.cache_write_1h();
}

std::string Plural(int64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// The seven cells follow the order of UsageTable's Headers; RollupRow must keep to the same order.
std::vector<std::string> GroupRow(const std::string& name, const v1::UsageTotals& t) {
  return {name,
          FormatTokens(TokenTotal(t.tokens())),
          CacheShare(t.tokens()),
          CostText(t.cost()),
          Thousands(t.prs_merged()),
          FormatHours(t.agent_seconds()),
          FormatHours(t.waited_seconds())};
}

// This row is given only tokens and cost, so the PRS and time cells are dashes rather than zeros,
// which would read as measured.
std::vector<std::string> RollupRow(const std::string& name, const v1::UsageTokens& tokens, const v1::UsageCost& cost) {
  return {name, FormatTokens(TokenTotal(tokens)), CacheShare(tokens), CostText(cost), "-", "-", "-"};
}

std::string GroupName(const v1::UsageGroup& g) { return g.name() + (g.removed() ? " (removed)" : ""); }

std::string DayCell(clock::Time start, clock::Time end) {
  std::string cell = usage::ShortDate(usage::LocalDate(start));
  // end is exclusive. A bucket from 3 March to 4 March shows one date; one from 3 March to 10
  // March shows 3 and 9 March. Stepping by calendar day rather than 24 hours keeps a day with a
  // clock change a single day.
  if (usage::AddCalendarDays(start, 1) != end) {
    cell += " \u2013 " + usage::ShortDate(usage::LocalDate(usage::AddCalendarDays(end, -1)));
  }
  return cell;
}

UsageTableText DayTable(const v1::UsageReport& r) {
  UsageTableText t;
  t.Headers.push_back("DAY");
  for (const v1::UsageAgent& a : r.agents()) {
    std::string h = a.agent();
    for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    t.Headers.push_back(h);
  }
  t.Headers.push_back("PRS");
  for (const v1::UsageBucket& b : r.buckets()) {
    std::vector<std::string> row{DayCell(rpc::FromTimestamp(b.start()), rpc::FromTimestamp(b.end()))};
    // Costs are placed by position, so each bucket must list its agents in the order of
    // r.agents(), or they land under the wrong heading.
    for (const v1::UsageAgentCost& c : b.agents()) row.push_back(FormatUSD(c.usd()));
    row.push_back(Thousands(b.prs_merged()));
    t.Rows.push_back(std::move(row));
  }
  return t;
}

}  // namespace

std::string FormatTokens(int64_t n) {
  if (n < 1000) return std::to_string(n);
  // The limit is 999500, not a million, because from there rounding to thousands would give
  // "1000K": 999499 shows as "999K" and 999500 as "1.0M".
  if (n >= 999500) return fmt::format("{:.1f}M", static_cast<double>(n) / 1e6);
  return fmt::format("{}K", Round(static_cast<double>(n) / 1000));
}

std::string FormatUSD(double v) {
  if (v < 0) v = 0;
  int64_t cents = Round(v * 100);
  // The choice is made on rounded cents: 99.999 becomes 10000 cents and shows as $100, not
  // $100.00. Negative amounts were set to zero above.
  if (cents < 10000) return fmt::format("${:.2f}", static_cast<double>(cents) / 100);
  return "$" + Thousands(Round(v));
}

std::string FormatPercent(double r) { return fmt::format("{}%", Round(r * 100)); }

std::string FormatHours(int64_t s) {
  // Whole minutes, rounded down: 45 gives "<1m", 0 gives "0m", 7200 gives "2h" and 5500 (91
  // minutes) "1h 31m".
  int64_t m = s / 60;
  if (s > 0 && m == 0) return "<1m";
  if (m < 60) return fmt::format("{}m", m);
  if (m % 60 == 0) return fmt::format("{}h", m / 60);
  return fmt::format("{}h {}m", m / 60, m % 60);
}

std::string CacheShare(const v1::UsageTokens& t) {
  // Output is left out, as the share is of prompt tokens. With input 100, cache reads 300 and
  // writes 100, it is 300 / 500, "60%". No prompt tokens give a dash and avoid a division by zero.
  int64_t prompt = t.input() + t.cache_read() + t.cache_write_5m() + t.cache_write_1h();
  if (prompt == 0) return "-";
  return FormatPercent(static_cast<double>(t.cache_read()) / static_cast<double>(prompt));
}

std::string CostText(const v1::UsageCost& c) {
  if (c.unpriced_responses() == 0) return FormatUSD(c.usd());
  // With unpriced responses the sum covers only part of the usage: 3.5 gives "$3.50 + unpriced",
  // while 0 gives "unpriced" alone, so that it does not read as free.
  if (c.usd() == 0) return "unpriced";
  return FormatUSD(c.usd()) + " + unpriced";
}

std::string AgentName(std::string_view id) {
  std::string s(id);
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return Visible(s, false);
}

std::string RangeText(clock::Time first, clock::Time last) {
  usage::Date a = usage::LocalDate(first);
  usage::Date b = usage::LocalDate(last);
  return (a.Year == b.Year ? usage::ShortDate(a) : usage::LongDate(a)) + " \u2013 " + usage::LongDate(b);
}

std::string FormatAgo(clock::Duration d) {
  using namespace std::chrono;
  if (d < minutes(1)) return "just now";
  if (d < hours(1)) {
    int64_t n = duration_cast<minutes>(d).count();
    return fmt::format("{} {} ago", n, Plural(n, "minute", "minutes"));
  }
  // Hours run to 47, so the day count starts at 2 and needs no singular.
  if (d < hours(48)) {
    int64_t n = duration_cast<hours>(d).count();
    return fmt::format("{} {} ago", n, Plural(n, "hour", "hours"));
  }
  return fmt::format("{} days ago", duration_cast<hours>(d).count() / 24);
}

// An unknown by gives the headings with no rows; AddUsageCommand rejects such words beforehand. By
// workspace, a project without workspaces has no row.
UsageTableText UsageTable(const v1::UsageReport& r, std::string_view by) {
  if (by == "day") return DayTable(r);
  UsageTableText t;
  t.Headers = {"NAME", "TOKENS", "CACHE", "COST", "PRS", "AGENT TIME", "WAITED"};
  if (by == "project") {
    for (const v1::UsageGroup& p : r.projects()) {
      t.Rows.push_back(GroupRow(GroupName(p), p.totals()));
      for (const v1::UsageGroup& w : p.workspaces()) t.Rows.push_back(GroupRow("  " + GroupName(w), w.totals()));
    }
  } else if (by == "workspace") {
    for (const v1::UsageGroup& p : r.projects()) {
      for (const v1::UsageGroup& w : p.workspaces()) {
        t.Rows.push_back(GroupRow(GroupName(p) + " / " + GroupName(w), w.totals()));
      }
    }
  } else if (by == "agent") {
    for (const v1::UsageAgent& a : r.agents()) t.Rows.push_back(RollupRow(AgentName(a.agent()), a.tokens(), a.cost()));
  } else if (by == "model") {
    for (const v1::UsageModel& m : r.models()) {
      t.Rows.push_back(RollupRow(m.agent() + " / " + m.model(), m.tokens(), m.cost()));
    }
  }
  return t;
}

errs::Error WriteUsage(const Printer& p, const v1::UsageReport& r, std::string_view by) {
  std::ostream& out = *p.Out;
  const clock::Time from = rpc::FromTimestamp(r.from());
  const clock::Time to = rpc::FromTimestamp(r.to());
  const std::string range = RangeText(from, usage::AddCalendarDays(to, -1));
  const std::string label = Visible(r.label(), false);
  std::string head = label + " (" + range + ")";
  std::string phrase = label;
  if (!phrase.empty()) phrase[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(phrase[0])));
  // A label that is itself the range would print twice; the range then stands alone as the
  // heading, and the plan lines say "in" and the range instead of, say, "this month".
  if (label == range) {
    head = range;
    phrase = "in " + range;
  }
  out << head << " \u00b7 costs are API-equivalent, list price\n\n";

  const v1::UsageTotals& t = r.totals();
  auto line = [&](const char* label_text, const std::string& value) {
    out << fmt::format("{:<22}{}\n", label_text, value);
  };
  const int64_t total = TokenTotal(t.tokens());
  line("Tokens", FormatTokens(total));
  if (total > 0) {
    line("Cache hits", fmt::format("{} \u00b7 saved {} at list price", FormatPercent(t.cache_hit_ratio()),
                                   FormatUSD(t.cache_savings_usd())));
  }
  line("Cost", CostText(t.cost()) + " API-equivalent");
  if (t.cost().unpriced_responses() > 0) {
    std::string models;
    for (const std::string& m : t.cost().unpriced_models()) models += (models.empty() ? "" : ", ") + m;
    line("Unpriced models", Visible(models, false));
  }
  if (t.plans_usd() > 0) line("Plans", FormatUSD(t.plans_usd()));
  if (t.prs_merged() > 0) {
    v1::UsageCost per;
    per.set_usd(t.cost_per_pr_usd());
    // Carrying the unpriced count over makes CostText mark the per-PR figure as partial, just as
    // it does the total.
    per.set_unpriced_responses(t.cost().unpriced_responses());
    line("PRs merged", fmt::format("{} (+{} \u2212{}) \u00b7 {} per merged PR", Thousands(t.prs_merged()),
                                   Thousands(t.lines_added()), Thousands(t.lines_deleted()), CostText(per)));
  }
  line("Agent time", FormatHours(t.agent_seconds()));
  line("Agents waited on you", FormatHours(t.waited_seconds()));
  if (t.imported_sessions() > 0) {
    out << fmt::format("Includes {} {} imported from before analytics (approximate)\n", t.imported_sessions(),
                       Plural(t.imported_sessions(), "session", "sessions"));
  }
  std::string plans;
  for (const v1::UsageAgent& a : r.agents()) {
    if (!a.has_plan()) continue;
    if (!plans.empty()) plans += "\n";
    plans += fmt::format("{}: {} API-equivalent {}, plan {}", AgentName(a.agent()), CostText(a.cost()), phrase,
                         FormatUSD(a.plan_usd()));
  }
  if (!plans.empty()) out << "\n" << plans << "\n";
  out << "\n";
  UsageTableText table = UsageTable(r, by);
  // The warnings come last and are skipped when the table fails to print.
  if (errs::Error err = p.Table(table.Headers, table.Rows)) return err;
  if (r.warnings_size() > 0) {
    out << "\n";
    for (const v1::UsageHealth& w : r.warnings()) out << "Warning: " << Visible(w.warning(), false) << "\n";
  }
  return {};
}

}  // namespace corvane::cli
