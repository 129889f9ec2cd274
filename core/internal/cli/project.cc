// project add | ls | rm | move | branches: register, list, order and
// unregister projects and show a project's branches. The daemon does the
// work; these fix the flags, the calls and what is printed.
#include <errno.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/visible.h"
#include "core/internal/cli/words.h"
#include "core/internal/paths/join.h"
#include "core/internal/rpc/status.h"
#include "core/internal/sys/error.h"
#include "corvane/v1/project.client.h"
#include "corvane/v1/workspace.client.h"

namespace corvane::cli {

namespace {

// The order must match the cells that ProjectRow returns, seven in both. Table lines cells up by
// position only and does not compare the counts.
const std::vector<std::string> kProjectHeaders = {"ID", "NAME", "PATH", "GIT", "BASE", "DEFAULT", "CONFIG"};
// Matches the five cells of BranchRow by position.
const std::vector<std::string> kBranchHeaders = {"BRANCH", "COMMIT", "DATE", "WORKSPACE", "DEFAULT"};

std::vector<std::string> ProjectRow(const v1::Project& p) {
  return {p.id(),
          p.name(),
          p.path(),
          p.is_git() ? "yes" : "no",
          p.base_branch(),
          EnumWord(v1::WorkspaceKind_Name(p.workspace_default()), "WORKSPACE_KIND_"),
          EnumWord(v1::ConfigSource_Name(p.config_source()), "CONFIG_SOURCE_")};
}

// The commit day in the local time zone; the Unix epoch's when absent.
std::string LocalDate(const v1::Branch& b) {
  // An absent commit time counts as second 0. In a time zone behind UTC that is shown as
  // 1969-12-31, because the conversion below is to local time.
  time_t secs = b.has_committed_at() ? static_cast<time_t>(b.committed_at().seconds()) : 0;
  struct tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// names maps workspace ids to workspace names. A branch whose checked_out_in is not among them,
// such as one that no workspace has checked out, gets an empty cell. The commit is cut to its
// first 8 characters; a shorter one is kept whole.
std::vector<std::string> BranchRow(const v1::Branch& b, const std::map<std::string, std::string>& names) {
  auto it = names.find(b.checked_out_in());
  return {b.name(), b.commit().substr(0, 8), LocalDate(b), it != names.end() ? it->second : "",
          b.is_default() ? "default" : ""};
}

// For text that goes through Printer::Line, which escapes nothing itself. Whitespace is kept,
// unlike in table cells, where Table does its own escaping.
std::string Text(const std::string& s) { return Visible(s, true); }

// The path is made absolute here, not in the daemon, because the daemon is another process with
// its own working directory and would read a relative path differently.
void AddAdd(CommandTree& tree, CLI::App& group) {
  CLI::App* cmd = tree.Add(group, "add", "Register a directory as a project (default: the current directory)");
  // The parser stores values through references to these strings, and the action reads them after
  // this function has returned. Shared ownership by the action keeps them alive for both.
  auto path = std::make_shared<std::string>();
  auto name = std::make_shared<std::string>();
  cmd->add_option("path", *path, "project folder");
  cmd->add_option("--name", *name, "project name (default: the directory name)");
  tree.SetAction(cmd, [path, name](Invocation& inv) -> errs::Error {
    // An empty path counts as the current directory, so given is never empty and front() below is
    // valid.
    const std::string given = path->empty() ? "." : *path;
    std::string abs = paths::Clean(given);
    if (given.front() != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd) == nullptr) return errs::Wrap(sys::Errno("getwd", errno), "resolve " + given);
      // In /work, the argument "app" becomes /work/app. An absolute argument skips this and is
      // only cleaned.
      abs = paths::Join({cwd, given});
    }
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    CallContext c(inv.ctx);
    v1::AddProjectRequest req;
    req.set_path(abs);
    // Without --name an empty string is sent; no default is worked out on this side.
    req.set_name(*name);
    v1::AddProjectResponse resp;
    h2rpc::Status status = v1::ProjectServiceClient::NewStub(*conn)->AddProject(c.get(), req, &resp);
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "add project");
    Printer p = PrinterFor(inv);
    if (p.JSON) return p.Message(resp);
    return p.Table(kProjectHeaders, {ProjectRow(resp.project())});
  });
}

void AddLs(CommandTree& tree, CLI::App& group) {
  CLI::App* cmd = tree.Add(group, "ls", "List projects in the sidebar's order");
  cmd->alias("list");
  tree.SetAction(cmd, [](Invocation& inv) -> errs::Error {
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    CallContext c(inv.ctx);
    v1::ListProjectsResponse resp;
    h2rpc::Status status =
        v1::ProjectServiceClient::NewStub(*conn)->ListProjects(c.get(), v1::ListProjectsRequest(), &resp);
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "list projects");
    Printer p = PrinterFor(inv);
    if (p.JSON) return p.Message(resp);
    std::vector<std::vector<std::string>> rows;
    // Rows keep the order of the response. With no projects the table is its header line alone.
    for (const v1::Project& project : resp.projects()) rows.push_back(ProjectRow(project));
    return p.Table(kProjectHeaders, rows);
  });
}

// What a command on one project does, once connected and the project found.
using ProjectAction = std::function<errs::Error(Invocation& inv, const Conn& conn, const v1::Project& project)>;

// Sets cmd's action: connect, resolve the project *ref names, then action.
void SetProjectAction(CommandTree& tree, const CLI::App* cmd, std::shared_ptr<std::string> ref,
                      ProjectAction action) {
  // *ref is read when the command runs, after parsing has filled it, not when the action is set. A
  // failed connection or lookup returns before action is called, so an action can rely on having
  // both a connection and a project.
  tree.SetAction(cmd, [ref = std::move(ref), action = std::move(action)](Invocation& inv) -> errs::Error {
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    auto project = ResolveProject(inv.ctx, *conn, *ref);
    if (!project.ok()) return project.error();
    return action(inv, *conn, *project);
  });
}

void AddRm(CommandTree& tree, CLI::App& group) {
  CLI::App* cmd = tree.Add(group, "rm", "Unregister a project; its checkout is left alone");
  auto ref = std::make_shared<std::string>();
  cmd->add_option("ref", *ref, "project id, path or name")->required();
  SetProjectAction(tree, cmd, ref, [](Invocation& inv, const Conn& conn, const v1::Project& project) -> errs::Error {
    CallContext c(inv.ctx);
    v1::RemoveProjectRequest req;
    // Sends the id of the project already resolved, not the user's text, so the daemon has no path
    // or name to look up again.
    req.set_id(project.id());
    v1::RemoveProjectResponse resp;
    h2rpc::Status status = v1::ProjectServiceClient::NewStub(conn)->RemoveProject(c.get(), req, &resp);
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "remove project");
    Printer p = PrinterFor(inv);
    if (p.JSON) return p.Message(resp);
    // The name comes from the lookup made before the removal; the response is read only for JSON.
    return p.Line("Removed project " + Text(project.name()));
  });
}

void AddMove(CommandTree& tree, CLI::App& group) {
  CLI::App* cmd = tree.Add(group, "move", "Change where a project sits in the sidebar and in project ls");
  auto ref = std::make_shared<std::string>();
  auto before = std::make_shared<std::string>();
  auto to_end = std::make_shared<bool>(false);
  cmd->add_option("ref", *ref, "project id, path or name")->required();
  CLI::Option_group* place = cmd->add_option_group("place");
  CLI::Option* before_opt = place->add_option("--before", *before, "put the project in front of this one");
  CLI::Option* end_opt = place->add_flag("--to-end", *to_end, "put the project last");
  before_opt->excludes(end_opt);
  // Exactly one option of the group must be given. A command line with neither --before nor
  // --to-end therefore fails in parsing, before any connection is made.
  place->require_option(1);
  SetProjectAction(tree, cmd, ref,
                   [before, to_end](Invocation& inv, const Conn& conn, const v1::Project& project) -> errs::Error {
    v1::MoveProjectRequest req;
    req.set_id(project.id());
    std::string where = "to the end";
    // The group lets just one of the two options through, so without --to-end there is a --before
    // to resolve. It takes the same id, path or name as the first argument, and one that cannot be
    // resolved ends the command before the move is requested.
    if (!*to_end) {
      auto other = ResolveProject(inv.ctx, conn, *before);
      if (!other.ok()) return other.error();
      req.set_before_id(other->id());
      where = "before " + other->name();
    }
    CallContext c(inv.ctx);
    v1::MoveProjectResponse resp;
    h2rpc::Status status = v1::ProjectServiceClient::NewStub(conn)->MoveProject(c.get(), req, &resp);
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "move project");
    Printer p = PrinterFor(inv);
    if (p.JSON) return p.Message(resp);
    // where may contain the other project's name, so it is escaped like the first.
    return p.Line("Moved project " + Text(project.name()) + " " + Text(where));
  });
}

void AddBranches(CommandTree& tree, CLI::App& group) {
  CLI::App* cmd = tree.Add(group, "branches", "List a project's local branches and those of origin",
                           "List local branches, then the branches of origin as last fetched, newest commit "
                           "first. WORKSPACE names the workspace that has a branch checked out; DEFAULT marks "
                           "what a new workspace starts from. Nothing is fetched.");
  auto ref = std::make_shared<std::string>();
  cmd->add_option("ref", *ref, "project id, path or name")->required();
  SetProjectAction(tree, cmd, ref, [](Invocation& inv, const Conn& conn, const v1::Project& project) -> errs::Error {
    // resp is declared outside the block because both the JSON and the table output read it. The
    // context and request of this first call end with the block, and the second call makes its
    // own.
    v1::ListBranchesResponse resp;
    {
      CallContext c(inv.ctx);
      v1::ListBranchesRequest req;
      req.set_project_id(project.id());
      h2rpc::Status status = v1::ProjectServiceClient::NewStub(conn)->ListBranches(c.get(), req, &resp);
      if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "list branches");
    }
    Printer p = PrinterFor(inv);
    // JSON output stops here: it carries the branches as the daemon sent them, with workspace ids.
    // The second call only serves to turn those ids into names for the WORKSPACE column, so a JSON
    // run does without it.
    if (p.JSON) return p.Message(resp);

    CallContext c(inv.ctx);
    v1::ListWorkspacesRequest req;
    req.set_project_id(project.id());
    v1::ListWorkspacesResponse workspaces;
    h2rpc::Status status = v1::WorkspaceServiceClient::NewStub(conn)->ListWorkspaces(c.get(), req, &workspaces);
    // A failed workspace listing fails the whole command, even though the branches have already
    // arrived.
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "list workspaces");
    std::map<std::string, std::string> names;
    for (const v1::Workspace& w : workspaces.workspaces()) names[w.id()] = w.name();

    std::vector<std::vector<std::string>> rows;
    // Local branches come first, then the remote ones, each group in the daemon's order. Nothing
    // is sorted here.
    for (const v1::Branch& b : resp.local()) rows.push_back(BranchRow(b, names));
    for (const v1::Branch& b : resp.remote()) rows.push_back(BranchRow(b, names));
    return p.Table(kBranchHeaders, rows);
  });
}

}  // namespace

void AddProjectCommand(CommandTree& tree) {
  CLI::App* group = tree.Add(tree.root(), "project", "Manage projects");
  // When Builds says no, the group is registered without its subcommands.
  if (!tree.Builds(group)) return;
  AddAdd(tree, *group);
  AddLs(tree, *group);
  AddRm(tree, *group);
  AddMove(tree, *group);
  // Defined in project_config.cc; it adds both config and approve to this group.
  AddProjectConfigCommands(tree, *group);
  AddBranches(tree, *group);
}

}  // namespace corvane::cli
