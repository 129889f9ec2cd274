// ls: the sessions the daemon holds, one row each, with the names of their
// workspaces.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/internal/cli/age.h"
#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/words.h"
#include "core/internal/clock/time.h"
#include "core/internal/rpc/status.h"
#include "core/internal/rpc/timestamp.h"
#include "corvane/v1/project.client.h"
#include "corvane/v1/session.client.h"
#include "corvane/v1/workspace.client.h"

namespace corvane::cli {

namespace {

struct LsFlags {
  std::string ws;
  bool all = false;
};

// Workspace id to "<project name>/<workspace name>"; the project's name is
// empty when the project is not listed.
errs::Result<std::map<std::string, std::string>> WorkspaceNames(const Invocation& inv, const Conn& conn) {
  v1::ListProjectsResponse projects;
  {
    CallContext call(inv.ctx);
    h2rpc::Status status =
        v1::ProjectServiceClient::NewStub(conn)->ListProjects(call.get(), v1::ListProjectsRequest(), &projects);
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "list projects");
  }
  v1::ListWorkspacesResponse workspaces;
  {
    CallContext call(inv.ctx);
    h2rpc::Status status =
        v1::WorkspaceServiceClient::NewStub(conn)->ListWorkspaces(call.get(), v1::ListWorkspacesRequest(), &workspaces);
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "list workspaces");
  }
  std::map<std::string, std::string> project_names;
  for (const v1::Project& p : projects.projects()) project_names[p.id()] = p.name();
  std::map<std::string, std::string> names;
  for (const v1::Workspace& w : workspaces.workspaces()) names[w.id()] = project_names[w.project_id()] + "/" + w.name();
  return names;
}

std::vector<std::string> SessionRow(const v1::Session& s, const std::map<std::string, std::string>& names,
                                    clock::Time now) {
  auto name = names.find(s.workspace_id());
  std::string since;
  if (s.has_status_at()) since = Age(now.Sub(rpc::FromTimestamp(s.status_at())));
  return {s.id(),
          name != names.end() ? name->second : s.workspace_id(),
          EnumWord(v1::SessionRole_Name(s.role()), "SESSION_ROLE_"),
          s.agent_kind(),
          EnumWord(v1::SessionStatus_Name(s.status()), "SESSION_STATUS_"),
          s.attention() ? "!" : "",
          since,
          !s.display_title().empty() ? s.display_title() : s.title()};
}

errs::Error List(Invocation& inv, const LsFlags& f) {
  auto conn = ConnectDaemon(inv);
  if (!conn.ok()) return conn.error();
  v1::ListSessionsRequest req;
  req.set_include_ended(f.all);
  if (!f.ws.empty()) {
    auto ws = ResolveWorkspace(inv.ctx, *conn, f.ws, "");
    if (!ws.ok()) return ws.error();
    req.set_workspace_id(ws->id());
  }
  v1::ListSessionsResponse resp;
  {
    CallContext call(inv.ctx);
    h2rpc::Status status = v1::SessionServiceClient::NewStub(*conn)->ListSessions(call.get(), req, &resp);
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "list sessions");
  }
  Printer p = PrinterFor(inv);
  if (p.JSON) return p.Message(resp);
  auto names = WorkspaceNames(inv, *conn);
  if (!names.ok()) return names.error();
  const clock::Time now = clock::Now();
  std::vector<std::vector<std::string>> rows;
  for (const v1::Session& s : resp.sessions()) rows.push_back(SessionRow(s, *names, now));
  return p.Table({"ID", "WORKSPACE", "ROLE", "AGENT", "STATUS", "!", "SINCE", "TITLE"}, rows);
}

}  // namespace

void AddLsCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(tree.root(), "ls", "List sessions",
                           "List running sessions. ! marks a session whose agent finished or needs you.");
  if (!tree.Builds(cmd)) return;
  auto f = std::make_shared<LsFlags>();
  cmd->add_option("--ws", f->ws, "only this workspace's sessions");
  cmd->add_flag("-a,--all", f->all, "include sessions that have ended");
  tree.SetAction(cmd, [f](Invocation& inv) { return List(inv, *f); });
}

}  // namespace corvane::cli
