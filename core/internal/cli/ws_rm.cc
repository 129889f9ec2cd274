// ws rm <ref>: stop a workspace's sessions, run its teardown and remove its
// worktree and the branch it made.

#include <memory>
#include <string>

#include "core/internal/cli/ask.h"
#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/visible.h"
#include "core/internal/rpc/status.h"
#include "corvane/v1/workspace.client.h"

namespace corvane::cli {

// Resolves the reference, asks, and then sends a single request. The checks for uncommitted
// changes and unmerged work are left to the daemon.
void AddWorkspaceRmCommand(CommandTree& tree, CLI::App& ws) {
  CLI::App* cmd = tree.Add(ws, "rm", "Remove a workspace and its worktree",
                           "Stop the workspace's sessions, run its teardown script and remove the worktree. A "
                           "worktree with uncommitted changes is kept unless --force is given. A branch with "
                           "unmerged work is kept and reported.");
  auto ref = std::make_shared<std::string>();
  auto force = std::make_shared<bool>(false);
  auto yes = std::make_shared<bool>(false);
  cmd->add_option("ref", *ref, "workspace id or project/name")->required();
  cmd->add_flag("--force", *force, "remove even with uncommitted changes");
  cmd->add_flag("-y,--yes", *yes, "remove without asking");
  tree.SetAction(cmd, [ref, force, yes](Invocation& inv) -> errs::Error {
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    // Resolved before the question, which shows the name and path that were found. The request
    // needs the id.
    auto w = ResolveWorkspace(inv.ctx, *conn, *ref, "");
    if (!w.ok()) return w.error();
    if (!*yes) {
      std::string question = "Remove workspace " + Visible(w->name(), true) + " (" + Visible(w->path(), true) + ")?";
      // Whatever error comes back from asking ends the command here, before the removal is
      // requested.
      if (errs::Error err = AskYes(inv, question)) return err;
    }
    CallContext c(inv.ctx);
    v1::RemoveWorkspaceRequest req;
    req.set_id(w->id());
    // Passed on as given. --force does not answer the question, so -y is still needed to skip it.
    req.set_force(*force);
    v1::RemoveWorkspaceResponse resp;
    h2rpc::Status status = v1::WorkspaceServiceClient::NewStub(*conn)->RemoveWorkspace(c.get(), req, &resp);
    if (!status.ok()) return rpc::StatusError(status);
    Printer p = PrinterFor(inv);
    // The response goes out whole, so the two plain lines below are not printed as well.
    if (p.JSON) return p.Message(resp);
    // Repeats the reference as it was typed, and not the resolved name.
    if (errs::Error err = p.Line("Removed workspace " + Visible(*ref, true))) return err;
    // A kept branch is still a success. Its name comes from w, which was fetched before the
    // removal.
    if (resp.branch_kept()) return p.Line("Kept branch " + Visible(w->branch(), true) + ": it has unmerged work");
    return {};
  });
}

}  // namespace corvane::cli
