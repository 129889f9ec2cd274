// close <session>: a session that has ended forgotten by the daemon.

#include <memory>
#include <string>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/with_session.h"
#include "core/internal/rpc/status.h"
#include "corvane/v1/session.client.h"

namespace corvane::cli {

// Sets up the option and the action now; the request to the daemon is made only from inside the
// action.
void AddCloseCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(tree.root(), "close", "Forget a session that has ended");
  if (!tree.Builds(cmd)) return;
  // CLI11 keeps a reference to this string and fills it while parsing, after this function has
  // returned. The copy of the pointer captured by the action keeps it alive until then.
  auto ref = std::make_shared<std::string>();
  cmd->add_option("session", *ref, "session id or unique id prefix")->required();
  tree.SetAction(cmd, [ref](Invocation& inv) {
    return WithSession(inv, *ref, "Closed",
                       [&](const Conn& conn, const std::string& id)
                           -> errs::Result<std::unique_ptr<google::protobuf::Message>> {
                         CallContext call(inv.ctx);
                         v1::CloseSessionRequest req;
                         req.set_id(id);
                         auto resp = std::make_unique<v1::CloseSessionResponse>();
                         h2rpc::Status status =
                             v1::SessionServiceClient::NewStub(conn)->CloseSession(call.get(), req, resp.get());
                         if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "close session");
                         // Moves the response into a pointer to the base message type, which is
                         // what the callback's declared result holds; resp is empty afterwards.
                         return std::unique_ptr<google::protobuf::Message>(std::move(resp));
                       });
  });
}

}  // namespace corvane::cli
