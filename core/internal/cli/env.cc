// env refresh: has the daemon capture the login shell's environment again,
// the base of every session started from then on.

#include <string>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/tree.h"
#include "core/internal/rpc/status.h"
#include "corvane/v1/system.client.h"

namespace corvane::cli {

// With the group not built, env stays in the tree with its description alone, without refresh or
// its action.
void AddEnvCommand(CommandTree& tree) {
  CLI::App* env = tree.Add(tree.root(), "env", "Manage the environment sessions start with");
  if (!tree.Builds(env)) return;

  CLI::App* refresh = tree.Add(*env, "refresh", "Capture the login shell environment again",
                               "Capture the login shell environment again, for example after changing your "
                               "shell profile. New sessions start with it; running sessions keep theirs.");
  tree.SetAction(refresh, [](Invocation& inv) -> errs::Error {
    auto conn = ConnectDaemon(inv);
    if (!conn.ok()) return conn.error();
    CallContext c(inv.ctx);
    v1::RefreshEnvResponse resp;
    h2rpc::Status status = v1::SystemServiceClient::NewStub(*conn)->RefreshEnv(c.get(), v1::RefreshEnvRequest(), &resp);
    // The added context stays in the error chain only: ErrText finds the remote status there and
    // shows its message alone, so the error line does not mention "refresh environment".
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "refresh environment");
    Printer p = PrinterFor(inv);
    // With JSON output the whole response is printed and the sentence below is left out. A failed
    // write becomes the command's error either way.
    if (p.JSON) return p.Message(resp);
    return p.Line("Captured " + std::to_string(resp.env_keys()) + " environment variables");
  });
}

}  // namespace corvane::cli
