// ws pin | unpin | archive | unarchive | rename: one field of a workspace
// changed through UpdateWorkspace.

#include <functional>
#include <memory>
#include <string>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/visible.h"
#include "core/internal/rpc/status.h"
#include "corvane/v1/workspace.client.h"

namespace corvane::cli {

namespace {

// Resolves ref to a workspace, completes req with its id and sends it; the first step to fail ends
// the command with its error. Callers set just the field to change and leave the id to this
// function.
errs::Error UpdateWorkspace(Invocation& inv, const std::string& ref, v1::UpdateWorkspaceRequest req,
                            const std::string& done) {
  auto conn = ConnectDaemon(inv);
  if (!conn.ok()) return conn.error();
  auto w = ResolveWorkspace(inv.ctx, *conn, ref, CurrentDir());
  if (!w.ok()) return w.error();
  // The id is known only after resolving, because ref may also be typed as project/name.
  req.set_id(w->id());
  v1::UpdateWorkspaceResponse resp;
  CallContext c(inv.ctx);
  h2rpc::Status status = v1::WorkspaceServiceClient::NewStub(*conn)->UpdateWorkspace(c.get(), req, &resp);
  if (!status.ok()) return rpc::StatusError(status);
  Printer p = PrinterFor(inv);
  if (p.JSON) return p.Message(resp);
  // The name comes from the response, so a rename also reports the workspace's name here rather
  // than its new title.
  return p.Line(done + " workspace " + Visible(resp.workspace().name(), true));
}

void AddOne(CommandTree& tree, CLI::App& ws, const std::string& name, const std::string& help,
            const std::string& done, std::function<void(v1::UpdateWorkspaceRequest&)> set) {
  CLI::App* cmd = tree.Add(ws, name, help);
  // CLI11 keeps a reference to the string and fills it at parse time, after this function has
  // returned. The action's copy of the shared pointer keeps that string alive.
  auto ref = std::make_shared<std::string>();
  cmd->add_option("ref", *ref, "workspace id or project/name")->required();
  tree.SetAction(cmd, [ref, done, set](Invocation& inv) -> errs::Error {
    // A fresh request per run means set starts from an empty message.
    v1::UpdateWorkspaceRequest req;
    set(req);
    return UpdateWorkspace(inv, *ref, std::move(req), done);
  });
}

}  // namespace

void AddWorkspaceUpdateCommands(CommandTree& tree, CLI::App& ws) {
  AddOne(tree, ws, "pin", "Pin a workspace", "Pinned", [](auto& r) { r.set_pinned(true); });
  AddOne(tree, ws, "unpin", "Unpin a workspace", "Unpinned", [](auto& r) { r.set_pinned(false); });
  AddOne(tree, ws, "archive", "Archive a workspace", "Archived", [](auto& r) { r.set_archived(true); });
  AddOne(tree, ws, "unarchive", "Unarchive a workspace", "Unarchived", [](auto& r) { r.set_archived(false); });

  CLI::App* cmd = tree.Add(ws, "rename", "Set a workspace's display title",
                           "Set the title shown for a workspace instead of its name; an empty title clears it. A "
                           "title has at most 80 characters and no control characters.");
  // Options named without dashes are positionals, filled in the order they are added, so ref has
  // to be registered before title.
  auto ref = std::make_shared<std::string>();
  auto title = std::make_shared<std::string>();
  cmd->add_option("ref", *ref, "workspace id or project/name")->required();
  cmd->add_option("title", *title, "the new title; empty clears it")->required();
  tree.SetAction(cmd, [ref, title](Invocation& inv) -> errs::Error {
    v1::UpdateWorkspaceRequest req;
    // The title is sent as typed, including an empty one, which is the form that asks for
    // clearing.
    req.set_title(*title);
    return UpdateWorkspace(inv, *ref, std::move(req), "Renamed");
  });
}

}  // namespace corvane::cli
