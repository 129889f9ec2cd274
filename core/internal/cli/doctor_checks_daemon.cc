// The checks of orvik doctor that ask the daemon: the daemon itself, the
// worktrees, the forge hosts, usage reading and Full Disk Access.
#include <google/protobuf/message_lite.h>
#include <time.h>

#include <cstdio>
#include <set>
#include <string>

#include "core/internal/cli/daemon_control.h"
#include "core/internal/cli/doctor_checks.h"
#include "core/internal/cli/errors.h"
#include "core/internal/cli/visible.h"
#include "core/internal/cli/words.h"
#include "core/internal/h2rpc/client.h"
#include "core/internal/h2rpc/stub.h"
#include "core/internal/rpc/dial.h"
#include "core/internal/rpc/status.h"
#include "core/internal/rpc/timestamp.h"
#include "corvane/v1/workspace.client.h"

namespace corvane::cli {
namespace {

// Asks the running daemon about itself and its work, and turns the answers into checks. DialDaemon
// opens the connection and keeps the handshake answer, which DaemonCheck words later, once the
// caller knows the service mode. AskDaemon sends six calls together over that connection, pairs
// each answer with its own status and passes them to the functions that judge them. Without a
// connection it sends nothing and fills in warnings instead. Text becomes a Check here, while
// padding and printing are left to the caller.
inline constexpr std::string_view kNotRunning = "not checked: orvikd is not running";
inline constexpr std::string_view kAccounts = "Open Corvane \u2192 Settings \u2192 Accounts";

// The separator is written only once out holds something: "a" and "b" with "; " give "a; b", and
// no parts give an empty string.
std::string Joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += sep;
    out += part;
  }
  return out;
}

std::string CallError(const h2rpc::Status& status) { return ErrText(rpc::StatusError(status)); }

// Two known agents get their product names; other names are shown as the daemon sent them, passed
// through Visible.
std::string AgentLabel(const std::string& agent) {
  if (agent == "claude") return "Claude Code";
  if (agent == "codex") return "Codex";
  return Visible(agent, false);
}

// Judges two calls of which the second depends on the first. The status of Reconcile must be
// looked at first, since after its failure ListWorkspaces is not sent and list says nothing.
Check WorktreesCheck(const h2rpc::Status& reconcile, const v1::ReconcileResponse& reconciled,
                     const h2rpc::Status& list, const v1::ListWorkspacesResponse& listed) {
  if (!reconcile.ok()) return Check{"worktrees", "warn", "reconcile: " + CallError(reconcile), ""};
  if (!list.ok()) return Check{"worktrees", "warn", "list workspaces: " + CallError(list), ""};
  std::vector<std::string> problems, fixes;
  for (const v1::Workspace& w : listed.workspaces()) {
    // Orphaned workspaces come from the list and unknown worktrees from Reconcile's own answer.
    // Each problem adds one fix at the same position, so the second fix in the joined text belongs
    // to the second problem.
    if (w.status() != v1::WORKSPACE_STATUS_ORPHANED) continue;
    problems.push_back("orphaned " + w.name() + " (" + w.path() + ")");
    fixes.push_back("orvik ws rm " + w.id());
  }
  for (const v1::UnknownWorktree& u : reconciled.unknown()) {
    problems.push_back("unknown " + u.path());
    fixes.push_back("git worktree remove " + u.path());
  }
  if (!problems.empty()) return Check{"worktrees", "warn", Joined(problems, "; "), Joined(fixes, "; ")};
  return Check{"worktrees", "ok", std::to_string(listed.workspaces_size()) + " workspaces match git", ""};
}

// A failed call gives a single warning under the plain name "forge". A successful call with no
// hosts gives no checks, and the report then has no forge line.
std::vector<Check> ForgeChecks(const h2rpc::Status& status, const v1::ListForgeHostsResponse& resp) {
  if (!status.ok()) return {Check{"forge", "warn", "list forge hosts: " + CallError(status), ""}};
  std::vector<Check> checks;
  for (const v1::ForgeHost& host : resp.hosts()) checks.push_back(ForgeCheck(host));
  return checks;
}

// Each outcome here has status "ok", so this check can inform but cannot make the command fail.
Check FullDiskAccessCheck(const h2rpc::Status& status, const v1::CheckPrivacyResponse& resp,
                          std::string_view channel) {
  std::string app = channel == "dev" ? "Corvane Dev" : "Corvane";
  if (status.ok() && resp.full_disk_access() == v1::CheckPrivacyResponse::ACCESS_GRANTED) {
    return Check{"full disk access", "ok", "granted to " + app, ""};
  }
  // Denied is never answered here: Linux has no such permission to probe,
  // so the settings link that goes with it is never printed.
  if (status.ok() && resp.full_disk_access() == v1::CheckPrivacyResponse::ACCESS_DENIED) {
    return Check{"full disk access", "ok",
                 "not granted to " + app + "; agents can still use your projects, but not data your desktop protects",
                 ""};
  }
  // A failed call ends here, and so does an answer that is neither granted nor denied.
  return Check{"full disk access", "ok", "could not be checked", ""};
}

}  // namespace

DaemonDial DialDaemon(const ctx::Context& ctx, std::string_view version, const paths::Paths& p) {
  DaemonDial d;
  // One limit covers the dial and the handshake. It is cancelled as soon as Dial returns, and
  // AskDaemon later sets a limit of its own for its calls on the same connection.
  auto limited = ctx::WithTimeout(ctx, kDialLimit);
  auto conn = Dial(limited.ctx, version, p, &d.hello);
  limited.cancel();
  if (conn.ok()) {
    // The check stays empty on this path; the caller has to use DaemonCheck with the hello answer
    // instead.
    d.conn = std::move(*conn);
  } else if (errs::Is(conn.error(), rpc::ErrProtocolMismatch)) {
    // A protocol mismatch is a failure because starting the daemon again on demand would not cure
    // it. Other dial errors only warn, as commands that need the daemon start it themselves.
    d.check = Check{"orvikd", "fail", ErrText(conn.error()), "install matching versions of the app and the orvik CLI"};
  } else {
    d.check = Check{"orvikd", "warn", "not running: " + ErrText(conn.error()),
                    "any command that needs it starts it, for example orvik ls; the log is " + p.DaemonLog()};
  }
  return d;
}

Check DaemonCheck(const v1::HelloResponse& hello, std::string_view version, bool registered) {
  std::string daemon_version = Visible(hello.daemon_version(), false);
  Check c{"orvikd", "ok",
          "running " + daemon_version + ", protocol " + std::to_string(hello.protocol_major()) + "." +
              std::to_string(hello.protocol_minor()) + ", mode " + (registered ? "systemd" : "detached"),
          ""};
  // The raw version is compared, not its Visible form, and only for equality: a daemon at 1.2.1
  // and a command at 1.2.0 warn just as the reverse does.
  if (hello.daemon_version() != version) {
    c.Status = "warn";
    c.Detail += "; this orvik is " + std::string(version);
    c.Fix = "restart orvikd to run this version; sessions keep running";
  }
  return c;
}

// Signed-in hosts and hosts not set up return from inside the switch as "ok". The other states
// only choose a detail and a fix there, and share the warning built at the end.
Check ForgeCheck(const v1::ForgeHost& host) {
  std::string name = "forge " + host.host();
  std::string detail, fix;
  switch (host.state()) {
    case v1::FORGE_HOST_STATE_OK: {
      std::vector<std::string> parts;
      // The gh version is named only when the host is signed in through gh. Version 2.40.1 and
      // login "bot" give "gh 2.40.1, signed in as bot".
      if (!host.gh_version().empty() && host.method() == v1::FORGE_METHOD_GH) parts.push_back("gh " + host.gh_version());
      parts.push_back(host.login().empty() ? "signed in" : "signed in as " + host.login());
      return Check{name, "ok", Joined(parts, ", "), ""};
    }
    case v1::FORGE_HOST_STATE_NOT_SET_UP:
      return Check{name, "ok", "not set up", ""};
    case v1::FORGE_HOST_STATE_GH_MISSING:
      detail = "gh is not installed";
      fix = "sudo apt install gh, then gh auth login --hostname " + host.host();
      break;
    case v1::FORGE_HOST_STATE_SIGNED_OUT:
      // The sign-in method decides the remedy: gh keeps its own login and is repaired on the
      // command line, the other methods in the app's settings.
      if (host.method() == v1::FORGE_METHOD_GH) {
        detail = "gh is not signed in";
        fix = "gh auth login --hostname " + host.host();
      } else {
        detail = "not signed in";
        fix = kAccounts;
      }
      break;
    case v1::FORGE_HOST_STATE_TOKEN_EXPIRED:
      detail = "token expired";
      fix = kAccounts;
      break;
    case v1::FORGE_HOST_STATE_MISSING_PERMISSION:
      detail = "token lacks a permission";
      fix = kAccounts;
      break;
    case v1::FORGE_HOST_STATE_ORG_NOT_APPROVED:
      detail = "organization has not approved access";
      fix = "ask an organization owner to approve access, then run orvik pr refresh";
      break;
    case v1::FORGE_HOST_STATE_OFFLINE:
      detail = "offline";
      fix = "check the network connection";
      break;
    case v1::FORGE_HOST_STATE_RATE_LIMITED: {
      detail = "rate limited";
      fix = "wait a few minutes";
      // The general advice above stands when the daemon gives no end time or when the conversion
      // to local time fails.
      if (host.has_rate_limited_until()) {
        time_t until = static_cast<time_t>(host.rate_limited_until().seconds());
        struct tm local;
        if (::localtime_r(&until, &local) != nullptr) {
          char hhmm[16];
          // Hours and minutes are padded to two digits, so five past nine reads "09:05". The date
          // is not shown.
          std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", local.tm_hour, local.tm_min);
          fix = std::string("wait until ") + hhmm;
        }
      }
      break;
    }
    case v1::FORGE_HOST_STATE_NEEDS_APP:
      detail = "tokens not handed to orvikd yet";
      fix = kAccounts;
      break;
    // Takes in unset states and values this program does not know, so a new state still yields a
    // warning.
    default:
      detail = "unknown state";
      fix = "orvik forge ls";
      break;
  }
  // A detail from the daemon replaces the general wording, while the fix chosen by state is kept.
  if (!host.detail().empty()) detail = host.detail();
  return Check{name, "warn", detail, fix};
}

// An update error is reported first, even with automatic updates off. Age counts only for
// downloaded prices that are meant to update themselves, as other tables are not expected to
// change.
std::string PriceProblem(const v1::PriceStatus& prices, clock::Time now) {
  if (!prices.last_error().empty()) return "price update failed: " + Visible(prices.last_error(), false);
  if (!prices.auto_update() || prices.source() != "downloaded") return "";
  clock::Duration age = now.Sub(rpc::FromTimestamp(prices.updated_at()));
  // Exactly seven days still passes. The message rounds down to whole days: an age of 200 hours
  // gives 200 / 24 = 8.
  if (age <= std::chrono::hours(24 * 7)) return "";
  return "prices last updated " + std::to_string(std::chrono::duration_cast<std::chrono::hours>(age).count() / 24) +
         " days ago";
}

Check CheckUsageWith(const v1::GetUsageHealthResponse& health, const std::optional<v1::PriceStatus>& prices,
                     clock::Time now) {
  std::vector<std::string> problems, readings, fixes;
  std::set<std::string> seen;
  for (const v1::UsageHealth& h : health.agents()) {
    // Warnings are collected before the duplicate test, so a second entry for the same agent can
    // still add a problem, though only its first entry adds a reading.
    if (!h.warning().empty()) problems.push_back(Visible(h.warning(), false));
    if (!seen.insert(h.agent()).second) continue;
    readings.push_back(AgentLabel(h.agent()) + " " + Visible(h.version(), false) + ": " + Thousands(h.lines_read()) +
                       " lines, " + std::to_string(h.lines_skipped()) + " skipped");
  }
  // However many agents warn, this advice is given once, ahead of any advice on prices.
  if (!problems.empty()) fixes.push_back("Run orvik usage import after updating Corvane, or report the agent version");
  if (prices) {
    std::string problem = PriceProblem(*prices, now);
    if (!problem.empty()) {
      problems.push_back(problem);
      fixes.push_back("Run orvik usage prices update");
    }
  }
  // Problems take the place of the readings; line counts show only when nothing is wrong.
  if (!problems.empty()) return Check{"usage", "warn", Joined(problems, "; "), Joined(fixes, "; ")};
  if (readings.empty()) return Check{"usage", "ok", "no transcripts read yet", ""};
  return Check{"usage", "ok", Joined(readings, "; "), ""};
}

DaemonChecks AskDaemon(const ctx::Context& ctx, const std::optional<Conn>& conn, std::string_view channel) {
  DaemonChecks d;
  // refreshed and disk stay unset here: CheckShell then reports the local capture alone, and Run
  // leaves the disk line out.
  if (!conn) {
    d.worktrees = Check{"worktrees", "warn", std::string(kNotRunning), ""};
    d.forges = {Check{"forge", "warn", "not checked: daemon not running", ""}};
    d.usage = Check{"usage", "warn", std::string(kNotRunning), ""};
    return d;
  }
  // Every call has its own answer, so they go together: the daemon works
  // on them at once, and the slow one, its capture, is sent first. Only
  // ListWorkspaces waits, for Reconcile.
  clock::Time now = clock::Now();
  // The limit is shared by the calls sent together and the ListWorkspaces after them. If the first
  // batch takes 7 of the 10 seconds, 3 are left for the list.
  auto limited = ctx::WithTimeout(ctx, kRemoteLimit);
  CallContext call(limited.ctx);
  // Each call writes its answer into the slot of the same index, and the parsing below relies on
  // that pairing. A call added or moved must keep both in step.
  std::string bytes[6];
  h2rpc::Client::Unary calls[] = {
      {.path = "/corvane.v1.SystemService/RefreshEnv", .request = "", .response = &bytes[0]},
      {.path = "/corvane.v1.WorkspaceService/Reconcile", .request = "", .response = &bytes[1]},
      {.path = "/corvane.v1.ForgeService/ListForgeHosts", .request = "", .response = &bytes[2]},
      {.path = "/corvane.v1.UsageService/GetUsageHealth", .request = "", .response = &bytes[3]},
      {.path = "/corvane.v1.UsageService/GetPrices", .request = "", .response = &bytes[4]},
      {.path = "/corvane.v1.SystemService/CheckPrivacy", .request = "", .response = &bytes[5]},
  };
  (*conn)->CallAll(calls, *call.get());

  v1::RefreshEnvResponse refreshed;
  // With a connection, refreshed is set either way, to a count or to an error, so CheckShell can
  // tell a failed capture from an absent daemon.
  if (h2rpc::Status s = h2rpc::ParseAnswer(calls[0].status, bytes[0], &refreshed); s.ok()) {
    d.refreshed = refreshed.env_keys();
  } else {
    d.refreshed = rpc::StatusError(s);
  }

  v1::ReconcileResponse reconciled;
  h2rpc::Status reconcile = h2rpc::ParseAnswer(calls[1].status, bytes[1], &reconciled);
  h2rpc::Status list;
  v1::ListWorkspacesResponse listed;
  if (reconcile.ok()) {
    list = v1::WorkspaceServiceClient::NewStub(*conn)->ListWorkspaces(call.get(), v1::ListWorkspacesRequest(), &listed);
  }
  d.worktrees = WorktreesCheck(reconcile, reconciled, list, listed);

  v1::ListForgeHostsResponse hosts;
  d.forges = ForgeChecks(h2rpc::ParseAnswer(calls[2].status, bytes[2], &hosts), hosts);

  v1::GetUsageHealthResponse health;
  if (h2rpc::Status s = h2rpc::ParseAnswer(calls[3].status, bytes[3], &health); !s.ok()) {
    d.usage = Check{"usage", "warn", "usage health: " + CallError(s), ""};
  } else {
    v1::GetPricesResponse prices;
    std::optional<v1::PriceStatus> status;
    // A failed price call is dropped without a finding: status stays empty and the usage check
    // rests on the health answer alone.
    if (h2rpc::ParseAnswer(calls[4].status, bytes[4], &prices).ok()) status = prices.status();
    d.usage = CheckUsageWith(health, status, now);
  }

  v1::CheckPrivacyResponse privacy;
  // Set even when the call failed, so a connected run has this line in its report.
  d.disk = FullDiskAccessCheck(h2rpc::ParseAnswer(calls[5].status, bytes[5], &privacy), privacy, channel);
  return d;
}

}  // namespace corvane::cli
