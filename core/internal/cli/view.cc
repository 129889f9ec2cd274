// view <session|none>: the daemon told which session the person looks at,
// as the app tells it.

#include <memory>
#include <string>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/visible.h"
#include "core/internal/rpc/status.h"
#include "corvane/v1/session.client.h"

namespace corvane::cli {

namespace {

// Turns the reference into a full session id, reports it to the daemon and prints the outcome.
// "none" skips the resolution and leaves the id empty; that empty id stands for no session in the
// request and also picks the closing line.
errs::Error View(Invocation& inv, const std::string& ref) {
  auto conn = ConnectDaemon(inv);
  if (!conn.ok()) return conn.error();
  std::string id;
  if (ref != "none") {
    auto s = ResolveSession(inv.ctx, *conn, ref);
    if (!s.ok()) return s.error();
    id = s->id();
  }
  v1::SetViewedRequest req;
  req.set_session_id(id);
  req.set_client_name("orvik view");
  v1::SetViewedResponse resp;
  {
    CallContext call(inv.ctx);
    h2rpc::Status status = v1::SessionServiceClient::NewStub(*conn)->SetViewed(call.get(), req, &resp);
    // Only a failure of this call gets the prefix; connection and resolution errors are returned
    // as they came.
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "set viewed session");
  }
  Printer p = PrinterFor(inv);
  if (p.JSON) return p.Message(resp);
  return p.Line(id.empty() ? "No session viewed" : "Viewing session " + Visible(id, false));
}

}  // namespace

void AddViewCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(tree.root(), "view", "Tell orvikd which session you are looking at",
                           "Tell orvikd which session you are looking at, as the app does. Its attention mark is "
                           "cleared and its notifications are marked read; notifications it raises while viewed are "
                           "born read. \"none\" means no session is viewed.");
  if (!tree.Builds(cmd)) return;
  // Parsing writes the string and the action reads it later, after this function has returned, so
  // it lives on the heap and the action's capture keeps it alive.
  auto ref = std::make_shared<std::string>();
  cmd->add_option("session", *ref, "session id or unique id prefix, or none")->required();
  tree.SetAction(cmd, [ref](Invocation& inv) { return View(inv, *ref); });
}

}  // namespace corvane::cli
