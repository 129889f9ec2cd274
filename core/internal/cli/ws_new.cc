// ws new: create a worktree workspace, optionally with a first agent
// session, or start that session in the project's checkout.

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/errors.h"
#include "core/internal/cli/pr_gate.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/prompt_input.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/visible.h"
#include "core/internal/cli/ws_report.h"
#include "core/internal/rpc/status.h"
#include "core/internal/sys/error.h"
#include "corvane/v1/session.client.h"
#include "corvane/v1/workspace.client.h"

namespace corvane::cli {

namespace {

// The values as parsed. Zero in pr means that no pull request was given, and empty strings stand
// for options left out.
struct NewFlags {
  std::string slug, agent, prompt, prompt_file, project, base, branch;
  std::vector<std::string> attach;
  bool run = false, checkout = false, fetch = false;
  uint64_t pr = 0;
};

std::string Text(const std::string& s) { return Visible(s, true); }

// The refusals that come before any file or connection.
errs::Error CheckFlags(NewFlags& f) {
  // --agent alone implies --run here, which is why f is not const. This has to come before the
  // last check: --pr 5 --agent x --prompt look sets run and passes, while --pr 5 --prompt look
  // leaves run false and is refused at the end.
  if (f.pr != 0) {
    if (f.checkout) return errs::New("--pr creates a worktree, so it cannot be used with --checkout");
    if (!f.agent.empty()) f.run = true;
    // A prompt of the user's own is required although the daemon supplies the review text. A
    // prompt file counts too.
    if (f.run && f.prompt.empty() && f.prompt_file.empty()) {
      return errs::New("--prompt is required with --pr and --run or --agent");
    }
  }
  // The flags refused here describe a new worktree, and none is made. --pr with --checkout was
  // already turned away above.
  if (f.checkout) {
    if (!f.run) return errs::New("--checkout needs --run: it starts a session in the project's checkout");
    if (!f.slug.empty() || !f.base.empty() || !f.branch.empty() || f.fetch) {
      return errs::New("--checkout creates no workspace, so it takes no slug, --base, --branch or --fetch");
    }
  }
  // run has its final value by now, so whatever would only matter to a session is refused instead
  // of being ignored.
  if (!f.run && (!f.agent.empty() || !f.prompt.empty() || !f.prompt_file.empty() || !f.attach.empty())) {
    return errs::New("--agent, --prompt, --prompt-file and --attach need --run");
  }
  return {};
}

// Asks for the project's workspaces and takes the first of the checkout kind.
errs::Result<v1::Workspace> CheckoutOf(Invocation& inv, const Conn& conn, const std::string& project_id) {
  CallContext c(inv.ctx);
  v1::ListWorkspacesRequest req;
  req.set_project_id(project_id);
  v1::ListWorkspacesResponse resp;
  h2rpc::Status status = v1::WorkspaceServiceClient::NewStub(conn)->ListWorkspaces(c.get(), req, &resp);
  if (!status.ok()) return rpc::StatusError(status);
  for (const v1::Workspace& w : resp.workspaces()) {
    if (w.kind() == v1::WORKSPACE_KIND_CHECKOUT) return w;
  }
  // The name is only for the message. If looking it up fails, the id is shown, so that the second
  // error does not hide the first.
  std::string name = project_id;
  if (auto project = ResolveProject(inv.ctx, conn, project_id); project.ok()) name = project->name();
  return errs::Errorf("project {} has no checkout workspace", Text(name));
}

// Starts the session with a separate CreateSession call, as no CreateWorkspace request is sent
// that could carry it.
errs::Error StartInCheckout(Invocation& inv, const Conn& conn, const v1::Workspace& checkout, const NewFlags& f,
                            const std::string& prompt, const std::vector<v1::PromptAttachment>& attachments) {
  // Filled in by hand around the existing checkout, so that ReportSession prints the same JSON
  // shape as for a new workspace.
  v1::CreateWorkspaceResponse created;
  *created.mutable_workspace() = checkout;
  v1::CreateSessionRequest req;
  req.set_workspace_id(checkout.id());
  req.set_role(v1::SESSION_ROLE_AGENT);
  req.set_agent_kind(f.agent);
  req.set_prompt(prompt);
  for (const v1::PromptAttachment& a : attachments) *req.add_attachments() = a;
  CallContext c(inv.ctx);
  v1::CreateSessionResponse resp;
  h2rpc::Status status = v1::SessionServiceClient::NewStub(conn)->CreateSession(c.get(), req, &resp);
  // A failed start goes through the report as well, which still prints the path and names the
  // workspace in the error.
  if (!status.ok()) return ReportSession(inv, conn, checkout, created, "", ErrText(rpc::StatusError(status)));
  return ReportSession(inv, conn, checkout, created, resp.session().id(), "");
}

// The workspace that already holds the pull request's branch, as the
// preview names it; null when none does.
errs::Result<std::optional<v1::Workspace>> ReviewWorkspace(Invocation& inv, const Conn& conn,
                                                           const v1::PreviewWorkspaceResponse& preview) {
  for (const v1::WorkspaceProblem& problem : preview.problems()) {
    // Other problems are passed over, and CreateWorkspace is still tried. A branch in use without
    // a workspace id is passed over too, as there is no workspace to name.
    if (problem.code() != "BRANCH_IN_USE" || problem.workspace_id().empty()) continue;
    v1::GetWorkspaceRequest req;
    req.set_id(problem.workspace_id());
    v1::GetWorkspaceResponse resp;
    CallContext c(inv.ctx);
    h2rpc::Status status = v1::WorkspaceServiceClient::NewStub(conn)->GetWorkspace(c.get(), req, &resp);
    if (!status.ok()) return rpc::StatusError(status);
    return std::optional<v1::Workspace>(resp.workspace());
  }
  // An empty optional inside a successful result, which the caller must tell apart from an error.
  return std::optional<v1::Workspace>();
}

// The --pr step: the protocol gate, the preview, an existing workspace
// named instead of a new one, and the review prompt ahead of the user's.
// True when the answer is printed and nothing is to be created.
errs::Result<bool> PreparePullRequest(Invocation& inv, const Conn& conn, v1::CreateWorkspaceRequest* req, bool run,
                                      const std::string& agent, const std::string& prompt) {
  // The gate comes first, so a daemon that does not pass it is never sent the preview request.
  if (errs::Error err = RequirePullRequests(inv.ctx, conn)) return err;
  v1::PreviewWorkspaceRequest preq;
  preq.set_project_id(req->project_id());
  preq.set_pull_request(req->pull_request());
  v1::PreviewWorkspaceResponse preview;
  {
    CallContext c(inv.ctx);
    h2rpc::Status status = v1::WorkspaceServiceClient::NewStub(conn)->PreviewWorkspace(c.get(), preq, &preview);
    if (!status.ok()) return rpc::StatusError(status);
  }
  auto existing = ReviewWorkspace(inv, conn, preview);
  if (!existing.ok()) return existing.error();
  // The outer result was checked above, and this tests the optional inside it. Hence the two stars
  // further down: one for the result, one for the workspace.
  if (*existing) {
    Printer p = PrinterFor(inv);
    if (errs::Error err = p.JSON ? p.Message(**existing) : p.Line("already in workspace " + Text((*existing)->name()))) {
      return err;
    }
    // RunNew ends successfully on true, and neither the prompt nor the attachments are used.
    return true;
  }
  // Without --run the request keeps no start_session, so just the workspace is created.
  if (!run) return false;
  // Refused before anything is created. Otherwise the session would start with the user's prompt
  // alone and no review text.
  if (preview.pull_request_prompt().empty()) {
    return errs::New(
        "orvikd gave no review prompt for the pull request; update orvikd, or start the session by hand with orvik "
        "run");
  }
  v1::StartSession* start = req->mutable_start_session();
  start->set_role(v1::SESSION_ROLE_AGENT);
  start->set_agent_kind(agent);
  // The two texts are joined with nothing between them.
  start->set_prompt(preview.pull_request_prompt() + prompt);
  return false;
}

// Works from the cheap checks to the lasting ones: flags, prompt and attachment plan before
// connecting, then the project and the attachments, and the workspace last. A mistake in the
// arguments is thus reported without a daemon. f is a copy, so the run flag that CheckFlags may
// set does not reach the parsed values.
errs::Error RunNew(Invocation& inv, NewFlags f) {
  if (errs::Error err = CheckFlags(f)) return err;
  auto prompt = PromptText(f.prompt, f.prompt_file);
  if (!prompt.ok()) return prompt.error();
  auto plan = PlanAttachments(f.attach);
  if (!plan.ok()) return plan.error();

  auto conn = ConnectDaemon(inv);
  if (!conn.ok()) return conn.error();
  // The result needs some initial value. Both branches below replace it or return.
  errs::Result<v1::Project> project = errs::New("no project");
  if (!f.project.empty()) {
    project = ResolveProject(inv.ctx, *conn, f.project);
  } else {
    std::string cwd = CurrentDir();
    // An empty string means failure. errno is read at once, before another call can change it.
    if (cwd.empty()) return errs::Errorf("get working directory: {}", sys::Errno("getwd", errno));
    project = ProjectFromCwd(inv.ctx, *conn, cwd);
  }
  if (!project.ok()) return project.error();
  // Prepared ahead of both ways on, the checkout and the new worktree. An error here comes before
  // any workspace or session is made.
  auto attachments = PromptAttachments(inv.ctx, *conn, *plan);
  if (!attachments.ok()) return attachments.error();

  if (f.checkout) {
    auto checkout = CheckoutOf(inv, *conn, project->id());
    if (!checkout.ok()) return checkout.error();
    return StartInCheckout(inv, *conn, *checkout, f, *prompt, *attachments);
  }

  v1::CreateWorkspaceRequest req;
  // Options left out are passed as empty strings, false or zero, which are the protobuf defaults,
  // so they need no tests of their own.
  req.set_project_id(project->id());
  req.set_slug(f.slug);
  req.set_base(f.base);
  req.set_branch(f.branch);
  req.set_fetch(f.fetch);
  req.set_pull_request(f.pr);
  if (f.pr != 0) {
    // On false the request may already hold a start_session with the agent and the joined prompt.
    // True means that an existing workspace was printed.
    auto done = PreparePullRequest(inv, *conn, &req, f.run, f.agent, *prompt);
    if (!done.ok()) return done.error();
    if (*done) return {};
    // Adds to the start_session that PreparePullRequest filled in. Setting the prompt again here
    // would drop the review text.
    if (f.run) {
      for (const v1::PromptAttachment& a : *attachments) *req.mutable_start_session()->add_attachments() = a;
    }
  } else if (f.run) {
    v1::StartSession* start = req.mutable_start_session();
    start->set_role(v1::SESSION_ROLE_AGENT);
    start->set_agent_kind(f.agent);
    start->set_prompt(*prompt);
    for (const v1::PromptAttachment& a : *attachments) *start->add_attachments() = a;
  }
  CallContext c(inv.ctx);
  v1::CreateWorkspaceResponse resp;
  // One request makes the workspace and, if start_session is set, the session too. The response
  // carries the session's id or its error.
  h2rpc::Status status = v1::WorkspaceServiceClient::NewStub(*conn)->CreateWorkspace(c.get(), req, &resp);
  if (!status.ok()) return rpc::StatusError(status);
  Printer p = PrinterFor(inv);
  // A failed fetch is a warning, not an error. With --json the warning is left out, as the
  // response is printed with its fetch_error.
  if (!resp.fetch_error().empty() && !p.JSON) {
    *inv.err << "warning: " << Text(resp.fetch_error()) << "; using the last fetched state\n";
  }
  // After a failed setup the script's output matters more than the session, so that case goes to
  // ReportSetup even with --run.
  if (f.run && resp.workspace().status() != v1::WORKSPACE_STATUS_FAILED) {
    return ReportSession(inv, *conn, resp.workspace(), resp, resp.session_id(), resp.session_error());
  }
  return ReportSetup(inv, resp, resp.workspace(), resp.setup_output());
}

}  // namespace

// The options are bound to the fields of one NewFlags. The action's shared pointer keeps it alive
// until the command line is parsed and run.
void AddWorkspaceNewCommand(CommandTree& tree, CLI::App& ws) {
  CLI::App* cmd = tree.Add(
      ws, "new", "Create a workspace and run its setup script",
      "Create a workspace and print its path. Without a slug it gets a random adjective-animal name. The project "
      "defaults to the one containing the current directory. With --branch the workspace checks out an existing "
      "branch instead of creating a new one. --fetch updates from the remote first. --run then starts an agent "
      "session in it and prints its id; --checkout runs that session in the project's checkout and creates no "
      "worktree. --pr creates the workspace on a pull request's branch; --run or --agent then starts a review "
      "session whose first prompt is the review text followed by --prompt. When the pull request's branch is "
      "already in a workspace, --pr names that workspace and creates nothing.");
  auto f = std::make_shared<NewFlags>();
  cmd->add_option("slug", f->slug, "workspace name");
  cmd->add_flag("--run", f->run, "start an agent session in the workspace and print its id");
  cmd->add_option("--agent", f->agent, "agent to start with --run (default: the project's agent)");
  CLI::Option* prompt = cmd->add_option("--prompt", f->prompt, "first prompt for the agent, with --run");
  CLI::Option* prompt_file = cmd->add_option(
      "--prompt-file", f->prompt_file, "file holding the first prompt for the agent, with --run (at most 64 KiB)");
  // Each --attach takes a single value. Without that limit, in --attach a.png fix-login the vector
  // option would also take fix-login, which is meant as the slug.
  cmd->add_option("--attach", f->attach,
                  "file to attach to the first prompt (repeatable); images are attached by agents that read them, "
                  "with --run")
      ->allow_extra_args(false);
  cmd->add_flag("--checkout", f->checkout,
                "with --run, run the session in the project's checkout instead of a new worktree");
  cmd->add_option("--project", f->project,
                  "project id or name (default: the project containing the current directory)");
  CLI::Option* base =
      cmd->add_option("--base", f->base, "branch or commit to start from (default: the project's base branch)");
  CLI::Option* branch = cmd->add_option("--branch", f->branch, "existing branch to check out");
  cmd->add_flag("--fetch", f->fetch, "fetch from the remote first");
  CLI::Option* pr = cmd->add_option("--pr", f->pr, "create the workspace from this pull request's branch");
  // These pairs are refused while parsing, before RunNew. CheckFlags handles the combinations that
  // depend on more than two options.
  prompt->excludes(prompt_file);
  pr->excludes(base);
  pr->excludes(branch);
  tree.SetAction(cmd, [f](Invocation& inv) -> errs::Error { return RunNew(inv, *f); });
}

}  // namespace corvane::cli
