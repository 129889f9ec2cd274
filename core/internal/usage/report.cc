/*
 * Builds one usage report by folding store rows into a Rollup, then turning that into the protobuf
 * message. BuildReport reads token responses, then sessions with their status events, then merged
 * change requests; a row that passes the project filter is added to each Group that GroupsOf
 * returns, so total, project and workspace figures come from the same pass. Output begins after
 * the last store read has succeeded. The agent list has to be complete before the buckets are
 * written, because they follow its order.
 */
#include "core/internal/usage/report.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/internal/rpc/timestamp.h"
#include "core/internal/usage/health.h"
#include "core/internal/usage/period.h"
#include "core/internal/usage/plans.h"
#include "core/internal/usage/worktime.h"

namespace corvane::usage {
namespace {

struct Tally {
  int64_t Input = 0, Output = 0, CacheRead = 0, CacheWrite5m = 0, CacheWrite1h = 0, WebSearch = 0;
  double USD = 0;
  double Savings = 0;
  int64_t Unpriced = 0;
  std::set<std::string> UnpricedModels;

  // Tokens count with or without a price, but a null cost adds nothing to USD: a $2 response and
  // an unpriced one give USD 2 and Unpriced 1.
  void Add(const store::UsageResponse& r, std::optional<double> cost, double savings) {
    Input += r.Input;
    Output += r.Output;
    CacheRead += r.CacheRead;
    CacheWrite5m += r.CacheWrite5m;
    CacheWrite1h += r.CacheWrite1h;
    WebSearch += r.WebSearch;
    if (cost) {
      USD += *cost;
      Savings += savings;
    } else {
      ++Unpriced;
      UnpricedModels.insert(r.Model);
    }
  }
};

// What one totals block is computed from. Waits keeps the intervals themselves because waits of
// parallel sessions may overlap and are merged at the end, whereas Agent and Wall are plain sums
// over sessions.
struct Group {
  Tally T;
  // A set, since a session with many responses counts as one import.
  std::set<std::string> Imported;  // agent, a zero byte, agent session id
  clock::Duration Agent{0};
  clock::Duration Wall{0};
  std::vector<Interval> Waits;
  int32_t WithoutStatus = 0;
  int32_t PRs = 0;
  int64_t Added = 0, Deleted = 0;
};

struct ProjectGroup {
  Group G;
  std::map<std::string, Group> Workspaces;
};

struct Bucket {
  Period P;
  std::map<std::string, double> Agents;
  int32_t PRs = 0;
};

struct Rollup {
  Period P;
  std::vector<Bucket> Buckets;
  Group Total;
  std::map<std::string, ProjectGroup> Projects;
  std::map<std::string, Tally> Agents;
  // By agent, then model: a row's lookup builds no key.
  std::map<std::string, std::map<std::string, Tally>> Models;

  // Relies on Buckets being in time order. From is inclusive and To exclusive, so a time equal to
  // one bucket's To falls in the next. Null means that no bucket covers the time.
  Bucket* BucketAt(clock::Time at) {
    for (Bucket& b : Buckets) {
      if (b.P.To > at) return at < b.P.From ? nullptr : &b;
    }
    return nullptr;
  }

  // The groups a row of project and workspace counts in.
  std::vector<Group*> GroupsOf(const std::string& project, const std::string& workspace) {
    // Looking up a project or workspace creates its entry, so one row of any kind makes it appear
    // in the report. The pointers stay valid while entries are added, as std::map does not move
    // its nodes. A row without a project goes under the empty id and gets no workspace group.
    std::vector<Group*> out{&Total};
    ProjectGroup& pg = Projects[project];
    out.push_back(&pg.G);
    if (!project.empty() && !workspace.empty()) out.push_back(&pg.Workspaces[workspace]);
    return out;
  }
};

void FillTokens(const Tally& t, v1::UsageTokens* out) {
  out->set_input(t.Input);
  out->set_output(t.Output);
  out->set_cache_read(t.CacheRead);
  out->set_cache_write_5m(t.CacheWrite5m);
  out->set_cache_write_1h(t.CacheWrite1h);
}

void FillCost(const Tally& t, v1::UsageCost* out) {
  out->set_usd(t.USD);
  out->set_unpriced_responses(t.Unpriced);
  for (const std::string& m : t.UnpricedModels) out->add_unpriced_models(m);
}

// Drops the fraction: 1.9 s gives 1.
int64_t Seconds(clock::Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// Waits are clipped to p and merged here: 09:00 to 09:20 and 09:10 to 09:30 give 1800 waited
// seconds, not 2400. Plan cost is left to BuildReport, which sets it on the report's totals alone.
void FillTotals(const Group& g, const Period& p, v1::UsageTotals* out) {
  FillTokens(g.T, out->mutable_tokens());
  FillCost(g.T, out->mutable_cost());
  out->set_agent_seconds(Seconds(g.Agent));
  out->set_waited_seconds(Seconds(Union(g.Waits, p)));
  out->set_wall_seconds(Seconds(g.Wall));
  out->set_imported_sessions(static_cast<int32_t>(g.Imported.size()));
  out->set_sessions_without_status(g.WithoutStatus);
  // Input must not already include the cache counts, as they are added to it. 1,500,020 input and
  // 2,000,000 cache read tokens give 2,000,000 / 3,500,020, about 0.57; no prompt tokens give 0
  // instead of a division by zero.
  const int64_t prompt = g.T.Input + g.T.CacheRead + g.T.CacheWrite5m + g.T.CacheWrite1h;
  out->set_cache_hit_ratio(prompt == 0 ? 0 : static_cast<double>(g.T.CacheRead) / static_cast<double>(prompt));
  out->set_cache_savings_usd(g.T.Savings);
  out->set_web_search_requests(g.T.WebSearch);
  out->set_prs_merged(g.PRs);
  out->set_lines_added(g.Added);
  out->set_lines_deleted(g.Deleted);
  out->set_cost_per_pr_usd(g.PRs > 0 ? g.T.USD / g.PRs : 0);
}

// The zero byte keeps kind and id apart, so the pairs (a, bc) and (ab, c) give different keys.
std::string NameKey(const std::string& kind, const std::string& id) { return kind + '\0' + id; }

void NameGroup(const std::map<std::string, store::UsageName>& book, const std::string& kind, const std::string& id,
               v1::UsageGroup* g) {
  g->set_id(id);
  auto it = book.find(NameKey(kind, id));
  if (it == book.end()) {
    g->set_name(id);
    g->set_removed(true);
    return;
  }
  g->set_name(it->second.Name);
  g->set_removed(it->second.Removed);
  g->set_archived(it->second.Archived);
}

bool GroupBefore(const v1::UsageGroup& a, const v1::UsageGroup& b) {
  if (a.totals().cost().usd() != b.totals().cost().usd()) return a.totals().cost().usd() > b.totals().cost().usd();
  if (a.name() != b.name()) return a.name() < b.name();
  return a.id() < b.id();
}

}  // namespace

errs::Result<v1::UsageReport> BuildReport(const ctx::Context& ctx, const ReportInput& in,
                                          const v1::GetUsageRequest& req) {
  auto period = ParsePeriod(req.period(), in.Now);
  if (!period.ok()) return period.error();
  const Period& p = *period;
  const std::string& only = req.project_id();
  store::Store& st = *in.Store;

  Rollup r;
  r.P = p;
  // Any bucket size other than day or week leaves the choice to Buckets, which gets just the
  // period to decide from.
  std::vector<Period> buckets = req.bucket() == v1::USAGE_BUCKET_SIZE_DAY    ? DayBuckets(p)
                                : req.bucket() == v1::USAGE_BUCKET_SIZE_WEEK ? WeekBuckets(p)
                                                                             : Buckets(p);
  for (Period& b : buckets) {
    Bucket bucket;
    bucket.P = std::move(b);
    r.Buckets.push_back(std::move(bucket));
  }

  // Responses, day by day.
  std::string imported;  // agent, a zero byte, agent session id; reused
  for (const Period& day : DayBuckets(p)) {
    errs::Error err = st.Transcripts().ScanUsageResponses(ctx, day.From, day.To, [&](const store::UsageResponse& resp) {
      if (!only.empty() && resp.ProjectID != only) return errs::Error();
      pricing::Usage u{.Model = resp.Model, .Speed = resp.Speed, .Tier = resp.Tier, .Geo = resp.Geo,
                       .Input = resp.Input, .Output = resp.Output, .CacheRead = resp.CacheRead,
                       .CacheWrite5m = resp.CacheWrite5m, .CacheWrite1h = resp.CacheWrite1h,
                       .WebSearch = resp.WebSearch};
      // Priced once per response; the same figure goes into the total, project, workspace, agent,
      // model and bucket sums, which keeps them in agreement.
      std::optional<double> cost = in.Prices.Cost(u);
      double savings = cost ? in.Prices.Savings(u).value_or(0) : 0;
      if (resp.Imported) {
        imported.assign(resp.Agent).push_back('\0');
        imported.append(resp.AgentSessionID);
      }
      for (Group* g : r.GroupsOf(resp.ProjectID, resp.WorkspaceID)) {
        g->T.Add(resp, cost, savings);
        if (resp.Imported) g->Imported.insert(imported);
      }
      r.Agents[resp.Agent].Add(resp, cost, savings);
      r.Models[resp.Agent][resp.Model].Add(resp, cost, savings);
      if (Bucket* b = r.BucketAt(resp.At)) b->Agents[resp.Agent] += cost.value_or(0);
      return errs::Error();
    });
    if (err) return err;
  }

  // Sessions and their status events.
  auto sessions = st.Usage().UsageSessions(ctx, p.From, p.To);
  if (!sessions.ok()) return sessions.error();
  std::vector<SessionTimeline> timelines;
  for (store::UsageSession& s : *sessions) {
    if (!only.empty() && s.ProjectID != only) continue;
    SessionTimeline t;
    t.Session = std::move(s);
    timelines.push_back(std::move(t));
  }
  // by_id points into timelines, which has its final size by now; growing it in this loop would
  // leave the pointers dangling. A session's events come from a single batch, so they keep the
  // order the store gave, and Working and Waiting need time order. 1200 sessions make batches of
  // 500, 500 and 200.
  for (size_t i = 0; i < timelines.size(); i += kStatusBatch) {
    size_t end = std::min(timelines.size(), i + kStatusBatch);
    std::map<std::string, SessionTimeline*> by_id;
    std::vector<std::string> ids;
    for (size_t j = i; j < end; ++j) {
      by_id[timelines[j].Session.SessionID] = &timelines[j];
      ids.push_back(timelines[j].Session.SessionID);
    }
    // The period's end is passed but not its start: work or waiting that began earlier is cut to
    // the period by Sum and Union.
    auto statuses = st.Usage().UsageStatuses(ctx, ids, p.To);
    if (!statuses.ok()) return statuses.error();
    for (store::UsageStatus& e : *statuses) {
      if (auto it = by_id.find(e.SessionID); it != by_id.end()) it->second->Events.push_back(std::move(e));
    }
  }
  // Two sessions working through the same hour add two hours of agent time. Waits are stored
  // unclipped and merged per group in FillTotals, so overlap between two projects is removed from
  // the total but stays in each project's own figure.
  for (const SessionTimeline& t : timelines) {
    clock::Duration agent = Sum(Working(t, in.Now), p);
    clock::Duration wall = Wall(t.Session, p, in.Now);
    std::vector<Interval> waits = Waiting(t, in.Now);
    for (Group* g : r.GroupsOf(t.Session.ProjectID, t.Session.WorkspaceID)) {
      g->Agent += agent;
      g->Wall += wall;
      g->Waits.insert(g->Waits.end(), waits.begin(), waits.end());
      if (t.Events.empty()) ++g->WithoutStatus;
    }
  }

  // Merged change requests.
  auto merged = st.ChangeRequests().MergedChangeRequests(ctx, p.From, p.To);
  if (!merged.ok()) return merged.error();
  std::vector<store::ChangeRequest> prs;
  for (store::ChangeRequest& cr : *merged) {
    if (!only.empty() && cr.ProjectID != only) continue;
    for (Group* g : r.GroupsOf(cr.ProjectID, cr.WorkspaceID)) {
      ++g->PRs;
      g->Added += cr.Additions;
      g->Deleted += cr.Deletions;
    }
    // A request without a merge time counts in the totals but in no bucket.
    if (cr.MergedAt) {
      if (Bucket* b = r.BucketAt(*cr.MergedAt)) ++b->PRs;
    }
    prs.push_back(std::move(cr));
  }

  auto plans = st.Plans().PlanChanges(ctx);
  if (!plans.ok()) return plans.error();
  auto names = st.Usage().UsageNames(ctx);
  if (!names.ok()) return names.error();
  auto health = st.Plans().UsageHealth(ctx);
  if (!health.ok()) return health.error();

  v1::UsageReport out;
  *out.mutable_from() = rpc::Timestamp(p.From);
  *out.mutable_to() = rpc::Timestamp(p.To);
  out.set_label(p.Label);
  FillTotals(r.Total, p, out.mutable_totals());

  // Agents: those with responses or a paid plan in the period.
  std::set<std::string> candidates;
  for (const auto& [agent, t] : r.Agents) candidates.insert(agent);
  for (const store::PlanChange& c : *plans) candidates.insert(c.Agent);
  std::vector<v1::UsageAgent> agents;
  double plans_usd = 0;
  for (const std::string& agent : candidates) {
    // PlanCost gets no project, so the plan share is the same in a report limited to one project.
    PlanShare share = PlanCost(*plans, agent, p);
    auto tally = r.Agents.find(agent);
    if (tally == r.Agents.end() && !share.Paid) continue;
    v1::UsageAgent a;
    a.set_agent(agent);
    // t is a reference and binds to this for a plan-only agent, so it has to live as long as t
    // does.
    Tally empty;
    const Tally& t = tally == r.Agents.end() ? empty : tally->second;
    FillTokens(t, a.mutable_tokens());
    FillCost(t, a.mutable_cost());
    a.set_has_plan(share.Paid);
    a.set_plan_name(share.Name);
    a.set_plan_usd(share.Dollars);
    plans_usd += share.Dollars;
    agents.push_back(std::move(a));
  }
  // Candidates come out of the set in name order, and the stable sort keeps that order for equal
  // costs.
  std::stable_sort(agents.begin(), agents.end(), [](const v1::UsageAgent& a, const v1::UsageAgent& b) {
    return a.cost().usd() > b.cost().usd();
  });
  for (v1::UsageAgent& a : agents) *out.add_agents() = std::move(a);
  out.mutable_totals()->set_plans_usd(plans_usd);

  std::vector<v1::UsageModel> models;
  for (const auto& [agent, by_model] : r.Models) {
    for (const auto& [model, t] : by_model) {
      v1::UsageModel m;
      m.set_agent(agent);
      m.set_model(model);
      FillTokens(t, m.mutable_tokens());
      FillCost(t, m.mutable_cost());
      models.push_back(std::move(m));
    }
  }
  // Models without a price all have a cost of 0, so ties are to be expected and fall back to
  // agent, then model.
  std::stable_sort(models.begin(), models.end(), [](const v1::UsageModel& a, const v1::UsageModel& b) {
    if (a.cost().usd() != b.cost().usd()) return a.cost().usd() > b.cost().usd();
    if (a.agent() != b.agent()) return a.agent() < b.agent();
    return a.model() < b.model();
  });
  for (v1::UsageModel& m : models) *out.add_models() = std::move(m);

  // Projects and their workspaces, named from the name book.
  std::map<std::string, store::UsageName> book;
  for (store::UsageName& n : *names) {
    // The key is built before n is moved from. emplace keeps the first entry for a key, so the
    // store's names win over those taken from change requests below.
    std::string key = NameKey(n.Kind, n.ID);
    book.emplace(std::move(key), std::move(n));
  }
  // Change requests carry project and workspace names, which fill gaps in the book. Such an entry
  // is marked removed, because the store's own name list did not have it.
  for (const store::ChangeRequest& cr : prs) {
    if (!cr.ProjectID.empty() && !cr.ProjectName.empty()) {
      book.emplace(NameKey("project", cr.ProjectID), store::UsageName{.ID = cr.ProjectID, .Kind = "project",
                                                                      .Name = cr.ProjectName, .ProjectID = "",
                                                                      .Removed = true, .Archived = false});
    }
    if (!cr.WorkspaceID.empty() && !cr.WorkspaceName.empty()) {
      book.emplace(NameKey("workspace", cr.WorkspaceID),
                   store::UsageName{.ID = cr.WorkspaceID, .Kind = "workspace", .Name = cr.WorkspaceName,
                                    .ProjectID = cr.ProjectID, .Removed = true, .Archived = false});
    }
  }
  std::vector<v1::UsageGroup> projects;
  for (const auto& [id, pg] : r.Projects) {
    v1::UsageGroup g;
    if (id.empty()) {
      g.set_name("Unattributed");
    } else {
      NameGroup(book, "project", id, &g);
    }
    FillTotals(pg.G, p, g.mutable_totals());
    std::vector<v1::UsageGroup> workspaces;
    for (const auto& [wid, wg] : pg.Workspaces) {
      v1::UsageGroup w;
      NameGroup(book, "workspace", wid, &w);
      FillTotals(wg, p, w.mutable_totals());
      workspaces.push_back(std::move(w));
    }
    std::stable_sort(workspaces.begin(), workspaces.end(), GroupBefore);
    for (v1::UsageGroup& w : workspaces) *g.add_workspaces() = std::move(w);
    projects.push_back(std::move(g));
  }
  std::stable_sort(projects.begin(), projects.end(), GroupBefore);
  for (v1::UsageGroup& g : projects) *out.add_projects() = std::move(g);

  out.set_price_source(in.PriceSource);
  for (const Bucket& b : r.Buckets) {
    v1::UsageBucket* ob = out.add_buckets();
    *ob->mutable_start() = rpc::Timestamp(b.P.From);
    *ob->mutable_end() = rpc::Timestamp(b.P.To);
    // Walks the report's agents, not the bucket's, so each bucket lists the same agents in the
    // same order, with 0 where an agent had no cost. Plan-only agents appear too.
    for (const v1::UsageAgent& a : out.agents()) {
      v1::UsageAgentCost* c = ob->add_agents();
      c->set_agent(a.agent());
      auto it = b.Agents.find(a.agent());
      c->set_usd(it == b.Agents.end() ? 0 : it->second);
    }
    ob->set_prs_merged(b.PRs);
  }

  std::vector<store::UsageHealthRow> recent;
  // Rows last seen before the period are dropped. There is no upper bound, so a row newer than the
  // period still counts.
  for (store::UsageHealthRow& h : *health) {
    if (h.LastAt >= p.From) recent.push_back(std::move(h));
  }
  for (v1::UsageHealth& h : Health(recent)) {
    if (!h.warning().empty()) *out.add_warnings() = std::move(h);
  }
  if (!in.PricesUpdatedAt.IsZero()) *out.mutable_prices_updated_at() = rpc::Timestamp(in.PricesUpdatedAt);
  return out;
}

}  // namespace corvane::usage
