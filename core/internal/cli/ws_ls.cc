// ws ls: the workspaces of every project, or of one, archived ones only
// with -a.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/words.h"
#include "core/internal/cli/ws_words.h"
#include "core/internal/rpc/status.h"
#include "corvane/v1/project.client.h"
#include "corvane/v1/workspace.client.h"

namespace corvane::cli {

namespace {

// The cells of a row are pushed in this same order, eleven of them. A column added, dropped or
// moved here needs the same change there.
const std::vector<std::string> kHeaders = {"ID",     "PROJECT",  "NAME", "TITLE", "KIND", "BRANCH",
                                           "STATUS", "ACTIVITY", "DIFF", "PR",    "PATH"};

}  // namespace

// The flags live in shared pointers because parsing fills them after this function has returned.
// The action holds its own references to them.
void AddWorkspaceLsCommand(CommandTree& tree, CLI::App& ws) {
  CLI::App* cmd = tree.Add(ws, "ls", "List workspaces", "List workspaces. Archived ones are left out unless -a is given.");
  auto project = std::make_shared<std::string>();
  auto all = std::make_shared<bool>(false);
  cmd->add_option("--project", *project, "only this project's workspaces");
  cmd->add_flag("-a,--all", *all, "include archived workspaces");
  tree.SetAction(cmd, [project, all](Invocation& inv) -> errs::Error {
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    // Project names by id, since a workspace carries just its project's id. The map covers all
    // projects, also with --project.
    std::map<std::string, std::string> names;
    {
      // Each request has its own CallContext. The block ends this one before the next is made.
      CallContext c(inv.ctx);
      v1::ListProjectsResponse resp;
      h2rpc::Status status =
          v1::ProjectServiceClient::NewStub(*conn)->ListProjects(c.get(), v1::ListProjectsRequest(), &resp);
      if (!status.ok()) return rpc::StatusError(status);
      for (const v1::Project& p : resp.projects()) names[p.id()] = p.name();
    }
    v1::ListWorkspacesRequest req;
    // Without --project the id stays unset and the request is not narrowed. A given name or id is
    // resolved first, so an unknown one fails here instead of printing an empty table.
    if (!project->empty()) {
      auto p = ResolveProject(inv.ctx, *conn, *project);
      if (!p.ok()) return p.error();
      req.set_project_id(p->id());
    }
    v1::ListWorkspacesResponse resp;
    CallContext c(inv.ctx);
    h2rpc::Status status = v1::WorkspaceServiceClient::NewStub(*conn)->ListWorkspaces(c.get(), req, &resp);
    if (!status.ok()) return rpc::StatusError(status);
    // Archived workspaces are dropped on this side, before the output splits into JSON and table,
    // so both show the same set.
    v1::ListWorkspacesResponse shown;
    for (const v1::Workspace& w : resp.workspaces()) {
      if (*all || !w.has_archived_at()) *shown.add_workspaces() = w;
    }
    Printer p = PrinterFor(inv);
    if (p.JSON) return p.Message(shown);
    std::vector<std::vector<std::string>> rows;
    for (const v1::Workspace& w : shown.workspaces()) {
      auto it = names.find(w.project_id());
      // A project missing from the map, such as one added between the two requests, leaves an
      // empty cell and does not fail the listing.
      rows.push_back({w.id(), it != names.end() ? it->second : "", w.name(), w.title(),
                      EnumWord(v1::WorkspaceKind_Name(w.kind()), "WORKSPACE_KIND_"), w.branch(),
                      EnumWord(v1::WorkspaceStatus_Name(w.status()), "WORKSPACE_STATUS_"), ActivityWord(w),
                      DiffWord(w), PRWord(w), w.path()});
    }
    return p.Table(kHeaders, rows);
  });
}

}  // namespace corvane::cli
