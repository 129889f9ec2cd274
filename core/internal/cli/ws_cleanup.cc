// ws cleanup [--apply]: the workspaces the daemon proposes for clean-up
// because their pull request is finished, removed or archived on request.
#include <time.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/errors.h"
#include "core/internal/cli/json.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/visible.h"
#include "core/internal/rpc/status.h"
#include "corvane/v1/forge.client.h"
#include "corvane/v1/project.client.h"
#include "corvane/v1/workspace.client.h"

namespace corvane::cli {
namespace {

// YYYY-MM-DD in the local time zone.
std::string LocalDate(const google::protobuf::Timestamp& ts) {
  time_t secs = static_cast<time_t>(ts.seconds());
  struct tm tm {};
  // Fails when the year does not fit struct tm; the date is then left empty.
  if (localtime_r(&secs, &tm) == nullptr) return "";
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Any action other than remove counts as archive, both in the table and when applying, so an
// unspecified or unknown value never deletes a workspace.
bool Removes(const v1::CleanupCandidate& c) { return c.action() == v1::CLEANUP_ACTION_REMOVE; }

// Fetches the candidates, then lists them or, with apply, acts on them one by one. A failed fetch
// ends the command at once, while a failed removal or archiving is recorded and the loop goes on,
// so one refused workspace does not hold up the rest.
errs::Error RunCleanup(Invocation& inv, const Conn& conn, const std::string& project, bool apply) {
  v1::ListCleanupCandidatesRequest req;
  req.set_refresh(true);  // the daemon polls the forge first
  if (!project.empty()) {
    auto p = ResolveProject(inv.ctx, conn, project);
    if (!p.ok()) return p.error();
    req.set_project_id(p->id());
  }
  v1::ListCleanupCandidatesResponse found;
  {
    // The refresh reaches the forge: no shorter limit than the command's.
    CallContext c(inv.ctx);
    h2rpc::Status status = v1::ForgeServiceClient::NewStub(conn)->ListCleanupCandidates(c.get(), req, &found);
    if (!status.ok()) return rpc::StatusError(status);
  }
  Printer p = PrinterFor(inv);
  // A JSON listing is the daemon's response itself, so it returns before the name lookups. With
  // apply, JSON is an array of records built here, which is why an empty result prints an empty
  // array below.
  if (p.JSON && !apply) return p.Message(found);
  if (found.candidates().empty()) return p.JSON ? p.Value(Json::Array()) : p.Line("nothing to clean up");

  // Project names by id. A candidate is matched by its workspace id, and the workspace then leads
  // to the project.
  std::map<std::string, std::string> projects;
  {
    CallContext c(inv.ctx);
    v1::ListProjectsResponse resp;
    h2rpc::Status status =
        v1::ProjectServiceClient::NewStub(conn)->ListProjects(c.get(), v1::ListProjectsRequest(), &resp);
    if (!status.ok()) return rpc::StatusError(status);
    for (const v1::Project& pr : resp.projects()) projects[pr.id()] = pr.name();
  }
  std::map<std::string, v1::Workspace> workspaces;
  {
    CallContext c(inv.ctx);
    v1::ListWorkspacesRequest wreq;
    // The same filter as for the candidates; it stays empty when no project was named.
    wreq.set_project_id(req.project_id());
    v1::ListWorkspacesResponse resp;
    h2rpc::Status status = v1::WorkspaceServiceClient::NewStub(conn)->ListWorkspaces(c.get(), wreq, &resp);
    if (!status.ok()) return rpc::StatusError(status);
    for (const v1::Workspace& w : resp.workspaces()) workspaces[w.id()] = w;
  }

  if (!apply) {
    std::vector<std::vector<std::string>> rows;
    for (const v1::CleanupCandidate& cand : found.candidates()) {
      std::string project_name, name;
      // The lists come from separate calls, so a candidate may have no matching workspace. Its row
      // is still shown, with blank name and project cells.
      if (auto w = workspaces.find(cand.workspace_id()); w != workspaces.end()) {
        name = w->second.name();
        if (auto pr = projects.find(w->second.project_id()); pr != projects.end()) project_name = pr->second;
      }
      // The merge date wins over the closing date; with neither, the cell is empty.
      std::string finished = cand.has_merged_at()   ? LocalDate(cand.merged_at())
                             : cand.has_closed_at() ? LocalDate(cand.closed_at())
                                                    : "";
      rows.push_back({cand.workspace_id(), project_name, name, "#" + std::to_string(cand.number()),
                      Removes(cand) ? "remove" : "archive", finished});
    }
    return p.Table({"ID", "PROJECT", "NAME", "PR", "ACTION", "FINISHED"}, rows);
  }

  auto workspace_stub = v1::WorkspaceServiceClient::NewStub(conn);
  Json results = Json::Array();
  bool failed = false;
  for (const v1::CleanupCandidate& cand : found.candidates()) {
    // The id stands in for the name when the workspace is not in the map or has no name, so each
    // message still identifies its workspace.
    std::string name = cand.workspace_id();
    if (auto w = workspaces.find(cand.workspace_id()); w != workspaces.end() && !w->second.name().empty()) {
      name = w->second.name();
    }
    // Set afresh for each candidate and turned on only by a successful call, so a failure reports
    // both archived and removed as false.
    bool archived = false, removed = false, branch_kept = false;
    h2rpc::Status status;
    if (Removes(cand)) {
      // Never forced: a worktree changed since the list is refused.
      CallContext c(inv.ctx);
      v1::RemoveWorkspaceRequest rm;
      rm.set_id(cand.workspace_id());
      v1::RemoveWorkspaceResponse resp;
      status = workspace_stub->RemoveWorkspace(c.get(), rm, &resp);
      removed = status.ok();
      branch_kept = status.ok() && resp.branch_kept();
    } else {
      CallContext c(inv.ctx);
      v1::UpdateWorkspaceRequest up;
      up.set_id(cand.workspace_id());
      up.set_archived(true);
      v1::UpdateWorkspaceResponse resp;
      status = workspace_stub->UpdateWorkspace(c.get(), up, &resp);
      archived = status.ok();
    }
    std::string error;
    if (!status.ok()) {
      // Remembered for the exit status after the loop; the error text itself goes into this
      // candidate's line or record.
      failed = true;
      error = ErrText(rpc::StatusError(status));
    }
    if (!p.JSON) {
      errs::Error err;
      if (!error.empty()) {
        err = p.Line(Visible(name + ": " + error, true));
      } else if (removed) {
        err = p.Line(Visible("removed " + name, true));
        if (!err && branch_kept) err = p.Line(Visible("kept branch of " + name + ": it has unmerged work", true));
      } else {
        err = p.Line(Visible("archived " + name, true));
      }
      // Only a failure to print gets here. It ends the command and leaves the later candidates
      // untouched.
      if (err) return err;
    }
    Json record = Json::Object()
                      .Add("id", cand.workspace_id())
                      .Add("name", name)
                      .Add("action", Removes(cand) ? "remove" : "archive")
                      .Add("archived", archived)
                      .Add("removed", removed);
    // The optional keys appear only when they apply, whereas archived and removed are present in
    // each record.
    if (branch_kept) record.Add("branchKept", true);
    if (!error.empty()) record.Add("error", error);
    results.Push(std::move(record));
  }
  // Printed once after the loop, so that the output is a single JSON array that includes the
  // failed candidates too.
  if (p.JSON) {
    if (errs::Error err = p.Value(results)) return err;
  }
  // The single errors have been printed by now, so only the exit status is left to carry the
  // failure.
  return failed ? ExitCodeError(1) : errs::Error{};
}

}  // namespace

void AddWorkspaceCleanupCommand(CommandTree& tree, CLI::App& ws) {
  CLI::App* cmd = tree.Add(
      ws, "cleanup", "Remove or archive workspaces whose pull request is finished",
      "List the worktree workspaces whose pull request merged, or for a review workspace was closed, and that have "
      "no live session, no uncommitted changes and no commits after the final head. The action column says what the "
      "project's settings do with each. With --apply, remove or archive each one; archiving keeps the worktree and "
      "the branch, removing keeps a branch with unmerged work. Exits 1 when one fails.");
  // Both values are shared with the action, which runs after this function has returned and
  // parsing has filled them in. Without --project the string stays empty, which RunCleanup takes
  // as no filter.
  auto project = std::make_shared<std::string>();
  auto apply = std::make_shared<bool>(false);
  cmd->add_option("--project", *project, "only this project's workspaces");
  cmd->add_flag("--apply", *apply, "remove or archive the listed workspaces");
  tree.SetAction(cmd, [project, apply](Invocation& inv) -> errs::Error {
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    return RunCleanup(inv, *conn, *project, *apply);
  });
}

}  // namespace corvane::cli
