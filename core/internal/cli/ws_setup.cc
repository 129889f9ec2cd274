// ws setup: run a workspace's setup script again.

#include <memory>
#include <string>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/ws_report.h"
#include "core/internal/rpc/status.h"
#include "corvane/v1/workspace.client.h"

namespace corvane::cli {

void AddWorkspaceSetupCommand(CommandTree& tree, CLI::App& ws) {
  CLI::App* cmd = tree.Add(ws, "setup", "Run a workspace's setup script again");
  auto ref = std::make_shared<std::string>();
  cmd->add_option("ref", *ref, "workspace id or project/name")->required();
  tree.SetAction(cmd, [ref](Invocation& inv) -> errs::Error {
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    auto w = ResolveWorkspace(inv.ctx, *conn, *ref, CurrentDir());
    if (!w.ok()) return w.error();
    v1::RunSetupRequest req;
    req.set_id(w->id());
    v1::RunSetupResponse resp;
    CallContext c(inv.ctx);
    h2rpc::Status status = v1::WorkspaceServiceClient::NewStub(*conn)->RunSetup(c.get(), req, &resp);
    if (!status.ok()) return rpc::StatusError(status);
    return ReportSetup(inv, resp, resp.workspace(), resp.setup_output());
  });
}

}  // namespace corvane::cli
