// ls: the sessions the daemon holds, one row each, with the names of their
// workspaces.

#include <google/protobuf/arena.h>

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/internal/cli/age.h"
#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/session_words.h"
#include "core/internal/cli/tree.h"
#include "core/internal/clock/time.h"
#include "core/internal/h2rpc/stub.h"
#include "core/internal/rpc/status.h"
#include "core/internal/rpc/timestamp.h"
#include "corvane/v1/project.pb.h"
#include "corvane/v1/session.client.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::cli {

namespace {

struct LsFlags {
  std::string ws;
  bool all = false;
};

// Workspace id to "<project name>/<workspace name>"; the project's name is
// empty when the project is not listed.
std::map<std::string, std::string> WorkspaceNames(const v1::ListProjectsResponse& projects,
                                                  const v1::ListWorkspacesResponse& workspaces) {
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
          RoleWord(s.role()),
          s.agent_kind(),
          StatusWord(s.status()),
          s.attention() ? "!" : "",
          since,
          !s.display_title().empty() ? s.display_title() : s.title()};
}

errs::Error List(Invocation& inv, const LsFlags& f) {
  Printer p = PrinterFor(inv);
  v1::ListSessionsRequest req;
  req.set_include_ended(f.all);
  // The table needs all three lists: they are asked for together, so that
  // the daemon answers them at once, and with the handshake unless a
  // workspace must be found first. Failures count in the order a list would
  // have been asked for alone.
  std::string sessions_req = req.SerializeAsString();
  std::string sessions_bytes, projects_bytes, workspaces_bytes;
  h2rpc::Client::Unary calls[] = {
      {.path = "/corvane.v1.SessionService/ListSessions", .request = sessions_req, .response = &sessions_bytes},
      {.path = "/corvane.v1.ProjectService/ListProjects", .request = "", .response = &projects_bytes},
      {.path = "/corvane.v1.WorkspaceService/ListWorkspaces", .request = "", .response = &workspaces_bytes},
  };
  const bool with_hello = f.ws.empty() && !p.JSON;
  auto conn = ConnectDaemon(inv, nullptr, with_hello ? std::span(calls) : std::span<h2rpc::Client::Unary>());
  if (!conn.ok()) return conn.error();
  if (!f.ws.empty()) {
    auto ws = ResolveWorkspace(inv.ctx, *conn, f.ws, "");
    if (!ws.ok()) return ws.error();
    req.set_workspace_id(ws->id());
  }
  // On an arena: the answer holds every session with its command and
  // environment keys, thousands of small strings made and dropped at once.
  google::protobuf::Arena arena;
  v1::ListSessionsResponse& resp = *google::protobuf::Arena::CreateMessage<v1::ListSessionsResponse>(&arena);
  if (p.JSON) {
    CallContext call(inv.ctx);
    h2rpc::Status status = v1::SessionServiceClient::NewStub(*conn)->ListSessions(call.get(), req, &resp);
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "list sessions");
    return p.Message(resp);
  }
  if (!with_hello) {
    sessions_req = req.SerializeAsString();
    calls[0].request = sessions_req;
    CallContext call(inv.ctx);
    (*conn)->CallAll(calls, *call.get());
  }
  v1::ListProjectsResponse projects;
  v1::ListWorkspacesResponse workspaces;
  if (h2rpc::Status s = h2rpc::ParseAnswer(calls[0].status, sessions_bytes, &resp); !s.ok()) {
    return errs::Wrap(rpc::StatusError(s), "list sessions");
  }
  if (h2rpc::Status s = h2rpc::ParseAnswer(calls[1].status, projects_bytes, &projects); !s.ok()) {
    return errs::Wrap(rpc::StatusError(s), "list projects");
  }
  if (h2rpc::Status s = h2rpc::ParseAnswer(calls[2].status, workspaces_bytes, &workspaces); !s.ok()) {
    return errs::Wrap(rpc::StatusError(s), "list workspaces");
  }
  const std::map<std::string, std::string> names = WorkspaceNames(projects, workspaces);
  const clock::Time now = clock::Now();
  std::vector<std::vector<std::string>> rows;
  rows.reserve(static_cast<size_t>(resp.sessions_size()));
  for (const v1::Session& s : resp.sessions()) rows.push_back(SessionRow(s, names, now));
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
