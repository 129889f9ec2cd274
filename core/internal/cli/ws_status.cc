// ws status [ref]: a workspace's git state, pull request, CI and stack, as
// the daemon already holds them.
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/ws_status_text.h"
#include "core/internal/clock/time.h"
#include "core/internal/rpc/status.h"
#include "core/internal/sys/error.h"
#include "corvane/v1/forge.client.h"
#include "corvane/v1/workspace.client.h"

namespace corvane::cli {

namespace {

// The forge host to name in the "not set up" hint; a failed call gives none.
std::string UnsetHost(const Invocation& inv, const Conn& conn, const v1::Workspace& w) {
  if (w.has_change_request() || w.forge_host().empty()) return "";
  CallContext c(inv.ctx);
  v1::ListForgeHostsResponse resp;
  h2rpc::Status status =
      v1::ForgeServiceClient::NewStub(conn)->ListForgeHosts(c.get(), v1::ListForgeHostsRequest(), &resp);
  if (!status.ok()) return "";
  return NotSetUpHost(w, std::vector<v1::ForgeHost>(resp.hosts().begin(), resp.hosts().end()));
}

}  // namespace

void AddWorkspaceStatusCommand(CommandTree& tree, CLI::App& ws) {
  CLI::App* cmd = tree.Add(
      ws, "status", "Show a workspace's git state, pull request, CI and stack",
      "Show how a workspace's branch relates to its upstream and base, and its pull request with CI, review and "
      "merge state and the stack it belongs to. Reads what orvikd has already fetched; use orvik pr refresh to "
      "poll the forge now. Without a ref it uses ORVIK_WORKSPACE, else the workspace containing the current "
      "directory. --json prints the workspace.");
  auto ref = std::make_shared<std::string>();
  cmd->add_option("ref", *ref, "workspace id or project/name");
  tree.SetAction(cmd, [ref](Invocation& inv) -> errs::Error {
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    std::string dir;
    if (ref->empty()) {
      char buf[4096];
      if (getcwd(buf, sizeof buf) == nullptr) return errs::Wrap(sys::Errno("getcwd", errno), "get working directory");
      dir = buf;
    }
    auto w = ResolveWorkspace(inv.ctx, *conn, *ref, dir);
    if (!w.ok()) return w.error();
    Printer p = PrinterFor(inv);
    if (p.JSON) return p.Message(*w);
    const clock::Time now = clock::Now();
    for (const std::string& line : StatusLines(*w, now, UnsetHost(inv, *conn, *w))) {
      if (errs::Error err = p.Line(line)) return err;
    }
    return {};
  });
}

}  // namespace corvane::cli
