// pr ls | checkout | refresh: a project's open pull requests, the project's
// checkout switched to one, and a poll of the forge now.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/pr_gate.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/visible.h"
#include "core/internal/cli/words.h"
#include "core/internal/cli/ws_status_text.h"
#include "core/internal/h2rpc/stub.h"
#include "core/internal/ids/ids.h"
#include "core/internal/rpc/status.h"
#include "core/internal/rpc/timestamp.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/sys/error.h"
#include "corvane/v1/forge.client.h"
#include "corvane/v1/system.pb.h"
#include "corvane/v1/workspace.client.h"

namespace corvane::cli {

namespace {

constexpr char kProjectHelp[] = "project id or name (default: the project containing the current directory)";

struct ListFlags {
  std::string project;
  bool review = false, mine = false, all = false, refresh = false;
};

std::string Text(const std::string& s) { return Visible(s, true); }

// Full method paths, because these calls travel with the handshake as raw bytes and not through a
// generated stub. They have to match the service and method names of the schema exactly.
constexpr char kListProjects[] = "/corvane.v1.ProjectService/ListProjects";
constexpr char kListPullRequests[] = "/corvane.v1.ForgeService/ListPullRequests";

// The project a command acts on, from the answer to ListProjects it sent
// with its handshake: --project when given, else the project containing
// the current folder. Errors as ResolveProject's and ProjectFromCwd's.
errs::Result<v1::Project> ProjectFromAnswer(const h2rpc::Client::Unary& call, const std::string& answer,
                                            const std::string& project) {
  // The current folder is needed only without --project, so a folder that cannot be read does not
  // stop a command that names its project.
  std::string cwd;
  if (project.empty()) {
    cwd = CurrentDir();
    // errno still belongs to CurrentDir here; another call placed between the two could overwrite
    // it.
    if (cwd.empty()) return errs::Errorf("get working directory: {}", sys::Errno("getwd", errno));
  }
  v1::ListProjectsResponse resp;
  // A failed call and bytes that do not parse both end here with the same "list projects" prefix.
  if (h2rpc::Status s = h2rpc::ParseAnswer(call.status, answer, &resp); !s.ok()) {
    return errs::Wrap(rpc::StatusError(s), "list projects");
  }
  std::vector<v1::Project> projects(resp.projects().begin(), resp.projects().end());
  if (!project.empty()) return MatchProject(projects, project);
  return ProjectContaining(projects, cwd);
}

// The known states spelt out: naming them through the enum's descriptor
// would build the schema of their file on every list.
std::string ReviewWord(v1::ReviewState s) {
  switch (s) {
    case v1::REVIEW_STATE_UNSPECIFIED: return "-";
    case v1::REVIEW_STATE_NONE: return "none";
    case v1::REVIEW_STATE_REQUIRED: return "required";
    case v1::REVIEW_STATE_APPROVED: return "approved";
    case v1::REVIEW_STATE_CHANGES_REQUESTED: return "changes requested";
    default: break;
  }
  // Reached for a state not listed above. ReviewState_Name gives an empty string for a number the
  // schema does not name, and an empty word is shown as "-".
  std::string word = EnumWord(v1::ReviewState_Name(s), "REVIEW_STATE_");
  return word.empty() ? "-" : word;
}

// "-" stands both for a pull request without CI and for a state that is none of the three marked
// here.
std::string CIMark(const v1::ChangeRequest& cr) {
  if (!cr.has_ci()) return "-";
  switch (cr.ci().state()) {
    case v1::CI_STATE_PENDING: return "●";
    case v1::CI_STATE_PASSING: return "✓";
    case v1::CI_STATE_FAILING: return "✗";
    default: return "-";
  }
}

errs::Error RunList(Invocation& inv, const ListFlags& f) {
  // The projects go with the handshake, and so do the lists of the project
  // --project names when it has the form of an id: one round trip when
  // that guess is right. Nothing of it counts before the handshake passed.
  const bool guess = ids::Valid(f.project);
  // Used twice: serialised now with the text of --project as the id, and sent again below with the
  // resolved id if the guess did not hold. The refresh flag stays set for both.
  v1::ListPullRequestsRequest req;
  req.set_project_id(f.project);
  req.set_refresh(f.refresh);
  const std::string guess_req = guess ? req.SerializeAsString() : std::string();
  // calls points at these two strings and ConnectDaemon has them filled in, so they must live at
  // least as long as calls.
  std::string projects_answer, lists_answer;
  h2rpc::Client::Unary calls[] = {
      {.path = kListProjects, .request = "", .response = &projects_answer},
      {.path = kListPullRequests, .request = guess_req, .response = &lists_answer},
  };
  v1::HelloResponse hello;
  // Without a guess the span ends after the first entry and the list call is not sent, which
  // leaves lists_answer empty; the branch below then must not read it.
  auto conn = ConnectDaemon(inv, &hello, std::span(calls, guess ? 2 : 1));
  if (!conn.ok()) return conn.error();
  const clock::Time now = clock::Now();
  // Stands before either answer is read, so a daemon that does not pass is reported by this check,
  // whatever the early calls returned.
  if (errs::Error err = RequirePullRequests(hello)) return err;
  auto project = ProjectFromAnswer(calls[0], projects_answer, f.project);
  if (!project.ok()) return project.error();
  v1::ListPullRequestsResponse resp;
  // The form of an id is not proof: a project may have a name that looks like one and resolve to
  // another id. The early answer counts only if the resolved id is the text that was sent;
  // otherwise its result, errors included, is dropped and the list is asked for again.
  if (guess && project->id() == f.project) {
    if (h2rpc::Status s = h2rpc::ParseAnswer(calls[1].status, lists_answer, &resp); !s.ok()) {
      return rpc::StatusError(s);
    }
  } else {
    req.set_project_id(project->id());
    CallContext c(inv.ctx);
    h2rpc::Status status = v1::ForgeServiceClient::NewStub(*conn)->ListPullRequests(c.get(), req, &resp);
    if (!status.ok()) return rpc::StatusError(status);
  }
  Printer p = PrinterFor(inv);
  if (p.JSON) return p.Message(resp);
  // Review requests are what remains when neither other flag is set, so a call without flags and
  // one with --review give the same list. The JSON above carries all three lists whatever the
  // flag.
  const v1::PullRequestSegment& segment = f.mine ? resp.mine() : f.all ? resp.all_open() : resp.review_requested();
  std::vector<std::vector<std::string>> rows;
  for (const v1::ProjectPullRequest& item : segment.items()) {
    const v1::ChangeRequest& cr = item.change_request();
    rows.push_back({std::to_string(cr.number()), cr.title(), item.author(), cr.head_branch(), CIMark(cr),
                    ReviewWord(cr.review()), item.workspace_id().empty() ? "-" : item.workspace_id()});
  }
  if (errs::Error err = p.Table({"#", "TITLE", "AUTHOR", "BRANCH", "CI", "REVIEW", "WORKSPACE"}, rows)) return err;
  // The second number is the total the response states, which can exceed the rows it carries, as
  // in "30 of 45".
  std::string footer = fmt::format("{} of {}", rows.size(), segment.total());
  // Left out when the response has no load time, since an unset one would be shown as an age
  // counted from 1970.
  if (resp.has_loaded_at()) footer += " · loaded " + AgeWord(rpc::FromTimestamp(resp.loaded_at()), now);
  if (errs::Error err = p.Line(footer)) return err;
  // A response that succeeded can still carry an error text beside its rows. It is printed after
  // them and does not make the command fail.
  if (!resp.error().empty()) return p.Line("error: " + Text(resp.error()));
  return {};
}

// A decimal number above 0 with no sign, as the checkout's argument.
errs::Result<uint64_t> Number(const std::string& arg) {
  auto refuse = [&] {
    return errs::Errorf("pull request number {}: want a positive number", strfmt::Quote(Text(arg)));
  };
  // The largest 64-bit number, 18446744073709551615, has 20 digits. The limit counts characters,
  // so a longer text is refused even if it is mostly leading zeros.
  if (arg.empty() || arg.size() > 20) return refuse();
  uint64_t n = 0;
  for (char ch : arg) {
    // Refuses signs, spaces and a decimal point along with letters.
    if (ch < '0' || ch > '9') return refuse();
    const uint64_t digit = static_cast<uint64_t>(ch - '0');
    // Checked before multiplying, as unsigned arithmetic would wrap without notice. With n at
    // 1844674407370955161 a digit 5 passes and gives exactly the maximum, while for a digit 6 the
    // bound drops to 1844674407370955160 and the number is refused.
    if (n > (UINT64_MAX - digit) / 10) return refuse();
    n = n * 10 + digit;
  }
  // "0" and "000" get this far, being made of digits only.
  if (n == 0) return refuse();
  return n;
}

// Checks the number before contacting the daemon, then looks up the projects in the same round
// trip as the handshake. The checkout itself is a second call, since it needs the project's id and
// must not run before RequirePullRequests has passed.
errs::Error RunCheckout(Invocation& inv, const std::string& project, const std::string& arg) {
  auto number = Number(arg);
  if (!number.ok()) return number.error();
  std::string projects_answer;
  h2rpc::Client::Unary lookup[] = {{.path = kListProjects, .request = "", .response = &projects_answer}};
  v1::HelloResponse hello;
  auto conn = ConnectDaemon(inv, &hello, lookup);
  if (!conn.ok()) return conn.error();
  if (errs::Error err = RequirePullRequests(hello)) return err;
  auto p_row = ProjectFromAnswer(lookup[0], projects_answer, project);
  if (!p_row.ok()) return p_row.error();
  v1::CheckOutPullRequestRequest req;
  req.set_project_id(p_row->id());
  req.set_number(*number);
  v1::CheckOutPullRequestResponse resp;
  CallContext c(inv.ctx);
  h2rpc::Status status = v1::WorkspaceServiceClient::NewStub(*conn)->CheckOutPullRequest(c.get(), req, &resp);
  if (!status.ok()) return rpc::StatusError(status);
  Printer p = PrinterFor(inv);
  if (p.JSON) return p.Message(resp);
  // The old branch comes from its own field and the new one from the workspace as it is after the
  // switch.
  return p.Line(fmt::format("Switched {} from {} to {}", Text(p_row->name()), Text(resp.from_branch()),
                            Text(resp.workspace().branch())));
}

// Asks for a whole project when --project is given, else for one workspace, named by ref or found
// from the surroundings. The request carries a project id or a workspace id, not both.
errs::Error RunRefresh(Invocation& inv, const std::string& project, const std::string& ref) {
  if (!project.empty() && !ref.empty()) return errs::New("give a workspace or --project, not both");
  auto conn = ConnectDaemon(inv);
  if (!conn.ok()) return conn.error();
  v1::RefreshChangeRequestsRequest req;
  if (!project.empty()) {
    auto p_row = ResolveProject(inv.ctx, *conn, project);
    if (!p_row.ok()) return p_row.error();
    req.set_project_id(p_row->id());
  } else {
    std::string cwd;
    // The folder is looked up only when no workspace was named; otherwise cwd goes to
    // ResolveWorkspace empty.
    if (ref.empty()) {
      cwd = CurrentDir();
      if (cwd.empty()) return errs::Errorf("get working directory: {}", sys::Errno("getwd", errno));
    }
    auto w = ResolveWorkspace(inv.ctx, *conn, ref, cwd);
    if (!w.ok()) return w.error();
    req.set_workspace_id(w->id());
  }
  v1::RefreshChangeRequestsResponse resp;
  CallContext c(inv.ctx);
  h2rpc::Status status = v1::ForgeServiceClient::NewStub(*conn)->RefreshChangeRequests(c.get(), req, &resp);
  if (!status.ok()) return rpc::StatusError(status);
  Printer p = PrinterFor(inv);
  if (p.JSON) return p.Message(resp);
  return p.Line("refreshed");
}

}  // namespace

void AddPullRequestCommand(CommandTree& tree) {
  CLI::App* group = tree.Add(tree.root(), "pr", "Work with pull requests");
  // Set before Builds can end the function, so that the group has its second name even when its
  // subcommands are not built. Add may return null, hence the test.
  if (group != nullptr) group->alias("pull-request");
  if (!tree.Builds(group)) return;

  CLI::App* ls = tree.Add(
      *group, "ls", "List a project's open pull requests",
      "List the open pull requests of a project from its forge: those waiting for your review (default, --review), "
      "yours (--mine) or all of them (--all). The project defaults to the one containing the current directory. "
      "Without --refresh orvikd may answer with its last load; the footer says how old that is.");
  // Shared by the parser, which fills it after this function has returned, and the action, whose
  // copy of the pointer keeps it alive. The options of checkout and refresh are held the same way.
  auto lf = std::make_shared<ListFlags>();
  ls->add_option("--project", lf->project, kProjectHelp);
  CLI::Option* review = ls->add_flag("--review", lf->review, "pull requests waiting for your review (default)");
  CLI::Option* mine = ls->add_flag("--mine", lf->mine, "your own pull requests");
  CLI::Option* all = ls->add_flag("--all", lf->all, "every open pull request");
  // Parsing refuses two of the three together, so RunList never has to choose between --mine and
  // --all.
  review->excludes(mine)->excludes(all);
  mine->excludes(review)->excludes(all);
  all->excludes(review)->excludes(mine);
  ls->add_flag("--refresh", lf->refresh, "ask the forge instead of using the last load");
  tree.SetAction(ls, [lf](Invocation& inv) { return RunList(inv, *lf); });

  CLI::App* checkout = tree.Add(
      *group, "checkout", "Switch the project's checkout to a pull request's branch",
      "Fetch the pull request's branch from origin and switch the project's own checkout to it. The project "
      "defaults to the one containing the current directory. A checkout with uncommitted changes or live sessions "
      "is refused.");
  auto co_project = std::make_shared<std::string>();
  // Kept as text so that Number decides what is a valid number and words the refusal, instead of
  // the parser's own conversion.
  auto co_number = std::make_shared<std::string>();
  checkout->add_option("number", *co_number)->required();
  checkout->add_option("--project", *co_project, kProjectHelp);
  tree.SetAction(checkout,
                 [co_project, co_number](Invocation& inv) { return RunCheckout(inv, *co_project, *co_number); });

  CLI::App* refresh = tree.Add(
      *group, "refresh", "Fetch pull request state from the forge now",
      "Ask orvikd to poll the forge now instead of on its schedule, for one workspace or, with --project, for a "
      "whole project. Without either it uses ORVIK_WORKSPACE, else the workspace containing the current directory. "
      "Returns once the answers are stored.");
  auto rf_project = std::make_shared<std::string>();
  auto rf_ref = std::make_shared<std::string>();
  // Optional, and not tied to --project here: RunRefresh refuses the two together, before it
  // connects.
  refresh->add_option("ref", *rf_ref);
  refresh->add_option("--project", *rf_project, "refresh every workspace of this project");
  tree.SetAction(refresh, [rf_project, rf_ref](Invocation& inv) { return RunRefresh(inv, *rf_project, *rf_ref); });
}

}  // namespace corvane::cli
