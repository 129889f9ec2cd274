// usage, usage plans | import | prices [update]: the agents' token usage
// and its API-equivalent cost, as the daemon accounts it.

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/json.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/settings_fetch.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/usage_text.h"
#include "core/internal/cli/visible.h"
#include "core/internal/cli/words.h"
#include "core/internal/clock/time.h"
#include "core/internal/rpc/status.h"
#include "core/internal/rpc/timestamp.h"
#include "core/internal/strfmt/quote.h"
#include "corvane/v1/project.client.h"
#include "corvane/v1/usage.client.h"

namespace corvane::cli {

namespace {

// A sentinel: AddUsageCommand tells it by errs::Is from a failed ListProjects call, since the two
// lead to different outcomes.
const errs::Error kNoProject = errs::New("no such project");

// The id of the registered project whose id, path or name is ref;
// kNoProject when none is.
errs::Result<std::string> ResolveUsageProject(const Invocation& inv, const Conn& conn, const std::string& ref) {
  CallContext c(inv.ctx);
  v1::ListProjectsResponse resp;
  h2rpc::Status status =
      v1::ProjectServiceClient::NewStub(conn)->ListProjects(c.get(), v1::ListProjectsRequest(), &resp);
  if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "list projects");
  // Three passes over the list make an id match beat any path match, and a path beat any name,
  // whatever the order of the projects. If the first project is named "x" and the second has the
  // id "x", the ref "x" gives the second. Among projects of equal name the first listed wins.
  for (const v1::Project& p : resp.projects()) {
    if (p.id() == ref) return p.id();
  }
  for (const v1::Project& p : resp.projects()) {
    if (p.path() == ref) return p.id();
  }
  for (const v1::Project& p : resp.projects()) {
    if (p.name() == ref) return p.id();
  }
  return kNoProject;
}

// Gives the first setting with this key. source is written on both paths, so a caller may pass an
// uninitialised variable; a missing key gives an empty value and the unspecified source, which
// SourceWord shows as "default".
std::string SettingValue(const std::vector<v1::Setting>& all, const std::string& key, v1::SettingSource* source) {
  for (const v1::Setting& s : all) {
    if (s.key() == key) {
      *source = s.source();
      return s.value();
    }
  }
  *source = v1::SETTING_SOURCE_UNSPECIFIED;
  return "";
}

std::string SourceWord(v1::SettingSource s) {
  if (s == v1::SETTING_SOURCE_STORED) return "stored";
  if (s == v1::SETTING_SOURCE_CONFIG_FILE) return "config_file";
  return "default";
}

// Shared by prices and prices update, so both print the same report from the status the daemon
// returns.
errs::Error PrintPrices(const Invocation& inv, const v1::PriceStatus& s) {
  Printer p = PrinterFor(inv);
  if (p.JSON) return p.Message(s);
  const clock::Time now = clock::Now();
  std::string source = "Built-in prices";
  // updated_at is read only for a downloaded table; any other source shows as built in, with no
  // age.
  if (s.source() == "downloaded") {
    source = "Downloaded from LiteLLM " + FormatAgo(now.Sub(rpc::FromTimestamp(s.updated_at())));
  }
  std::string last = "none";
  if (!s.last_error().empty()) {
    last = Visible(s.last_error(), false) + " (" + FormatAgo(now.Sub(rpc::FromTimestamp(s.last_attempt()))) + ")";
  }
  *p.Out << fmt::format("{:<15}{}\n", "Prices", source) << fmt::format("{:<15}{}\n", "Models", Thousands(s.models()))
         << fmt::format("{:<15}{}\n", "Daily updates", s.auto_update() ? "on" : "off")
         << fmt::format("{:<15}{}\n", "Last error", last);
  return {};
}

}  // namespace

void AddUsageCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(
      tree.root(), "usage", "Show token usage and API-equivalent cost",
      "Report the tokens agents used and what they would cost at API list price. --period is week, month, "
      "last-month or <from>..<to> (YYYY-MM-DD, end inclusive); --by groups the table by project, workspace, agent, "
      "model or day. --json prints the whole report whatever --by says.");
  // cmd can be null here, and it is dereferenced below to add options and subcommands, so this
  // check has to come first.
  if (!tree.Builds(cmd)) return;
  // The parser writes into these after this function has returned; the action's captured copies of
  // the shared pointers keep them alive until then. The initial values stand when a flag is not
  // given.
  auto period = std::make_shared<std::string>("month");
  auto project = std::make_shared<std::string>();
  auto by = std::make_shared<std::string>("project");
  cmd->add_option("--period", *period, "week, month, last-month or <from>..<to>");
  cmd->add_option("--project", *project, "limit to one project (name, path or id)");
  cmd->add_option("--by", *by, "group by project, workspace, agent, model or day");
  tree.SetAction(cmd, [period, project, by](Invocation& inv) -> errs::Error {
    // Checked before connecting, so a mistyped --by fails without any call to the daemon.
    if (*by != "project" && *by != "workspace" && *by != "agent" && *by != "model" && *by != "day") {
      return errs::New(fmt::format("--by {}: want project, workspace, agent, model or day", strfmt::Quote(*by)));
    }
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    v1::GetUsageRequest req;
    req.set_period(*period);
    // Day is the one grouping that changes the request; the others are picked out of the same
    // report when UsageTable lays out its rows.
    req.set_bucket(*by == "day" ? v1::USAGE_BUCKET_SIZE_DAY : v1::USAGE_BUCKET_SIZE_UNSPECIFIED);
    bool literal = false;
    if (!project->empty()) {
      auto id = ResolveUsageProject(inv, *conn, *project);
      if (id.ok()) {
        req.set_project_id(*id);
      } else if (errs::Is(id.error(), kNoProject)) {
        // A ref that matches no registered project is tried as an id as it stands, since a report
        // can hold groups marked removed. Whether it named anything shows only in the answer.
        req.set_project_id(*project);
        literal = true;
      } else {
        return id.error();
      }
    }
    CallContext c(inv.ctx);
    v1::GetUsageResponse resp;
    h2rpc::Status status = v1::UsageServiceClient::NewStub(*conn)->GetUsage(c.get(), req, &resp);
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "get usage");
    // With no project in the report, the unmatched ref is reported as unknown. A registered
    // project without usage does not come here, as literal is false for it.
    if (literal && resp.report().projects_size() == 0) {
      return errs::New(fmt::format("no project {}", strfmt::Quote(*project)));
    }
    Printer p = PrinterFor(inv);
    if (p.JSON) return p.Message(resp.report());
    return WriteUsage(p, resp.report(), *by);
  });

  CLI::App* plans = tree.Add(*cmd, "plans", "Show the subscription plan set for each agent");
  tree.SetAction(plans, [](Invocation& inv) -> errs::Error {
    auto all = FetchSettings(inv);
    if (!all.ok()) return all.error();
    Printer p = PrinterFor(inv);
    std::vector<Json> list;
    std::vector<std::vector<std::string>> rows;
    for (const std::string agent : {"claude", "codex"}) {
      v1::SettingSource name_source, price_source;
      std::string name = SettingValue(*all, "plans." + agent + ".name", &name_source);
      std::string price = SettingValue(*all, "plans." + agent + ".price", &price_source);
      std::string source = SourceWord(price_source);
      // The row has one source for two settings: the price's wins unless it is the default. A
      // default price with a stored name gives "stored"; a price from the config file with a
      // stored name gives "config_file".
      if (source == "default") source = SourceWord(name_source);
      // JSON keeps the raw agent id and empty strings for unset values; the table shows a display
      // name, "-" for empty and a "$" before the price.
      list.push_back(Json::Object({{"agent", agent}, {"plan", name}, {"price", price}, {"source", source}}));
      rows.push_back({AgentName(agent), name.empty() ? "-" : name, price.empty() ? "-" : "$" + price, source});
    }
    if (p.JSON) return p.Value(Json::Array(std::move(list)));
    if (errs::Error err = p.Table({"AGENT", "PLAN", "PRICE", "SOURCE"}, rows)) return err;
    return p.Line("\nSet with: orvik config set plans.claude.price 200");
  });

  CLI::App* import = tree.Add(*cmd, "import", "Import transcripts of sessions recorded before analytics");
  tree.SetAction(import, [](Invocation& inv) -> errs::Error {
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    CallContext c(inv.ctx);
    v1::ImportUsageResponse resp;
    h2rpc::Status status =
        v1::UsageServiceClient::NewStub(*conn)->ImportUsage(c.get(), v1::ImportUsageRequest(), &resp);
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "import usage");
    Printer p = PrinterFor(inv);
    if (p.JSON) return p.Message(resp);
    // Each count picks its own noun form: 1 and 20 give "1 file, 20 responses".
    return p.Line(fmt::format("Imported {} {}, {} {}", Thousands(resp.files()), resp.files() == 1 ? "file" : "files",
                              Thousands(resp.responses()), resp.responses() == 1 ? "response" : "responses"));
  });

  CLI::App* prices = tree.Add(*cmd, "prices", "Show where the prices come from and how their updates went");
  tree.SetAction(prices, [](Invocation& inv) -> errs::Error {
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    CallContext c(inv.ctx);
    v1::GetPricesResponse resp;
    h2rpc::Status status = v1::UsageServiceClient::NewStub(*conn)->GetPrices(c.get(), v1::GetPricesRequest(), &resp);
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "get prices");
    return PrintPrices(inv, resp.status());
  });

  // Hangs under prices, not usage, so prices has both an action of its own and a subcommand.
  CLI::App* update = tree.Add(*prices, "update", "Download the price table now");
  tree.SetAction(update, [](Invocation& inv) -> errs::Error {
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    CallContext c(inv.ctx);
    v1::UpdatePricesResponse resp;
    h2rpc::Status status =
        v1::UsageServiceClient::NewStub(*conn)->UpdatePrices(c.get(), v1::UpdatePricesRequest(), &resp);
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "update prices");
    return PrintPrices(inv, resp.status());
  });
}

}  // namespace corvane::cli
