// kill <session>: the session's process hung up, and killed if it does not
// end; the daemon does the signalling and the waiting.

#include <memory>
#include <string>

#include "core/internal/cli/commands.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/with_session.h"
#include "core/internal/rpc/status.h"
#include "corvane/v1/session.client.h"

namespace corvane::cli {

namespace {

// Filled by the parser after AddKillCommand has returned, so it is held by a shared pointer that
// the action copies.
struct KillFlags {
  std::string ref;
  bool force = false;
  bool close = false;
};

}  // namespace

void AddKillCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(tree.root(), "kill", "Stop a session's process",
                           "Send the session's process a hangup, and SIGKILL if it is still running a few seconds "
                           "later. --force sends SIGKILL at once. The session stays listed until closed; --close "
                           "closes it once it has ended.");
  if (!tree.Builds(cmd)) return;
  auto f = std::make_shared<KillFlags>();
  cmd->add_option("session", f->ref, "session id or unique id prefix")->required();
  cmd->add_flag("--force", f->force, "send SIGKILL at once");
  cmd->add_flag("--close", f->close, "close the session once it has ended");
  tree.SetAction(cmd, [f](Invocation& inv) {
    // The close flag picks the wording here and sets close_after in the request below; the two
    // must stay in step. The callback captures inv and f by reference, so it may be used only
    // while this action runs.
    return WithSession(inv, f->ref, f->close ? "Killed and closed" : "Killed",
                       [&](const Conn& conn, const std::string& id)
                           -> errs::Result<std::unique_ptr<google::protobuf::Message>> {
                         // The daemon waits up to 7 s for the end: no limit of ours.
                         CallContext call(inv.ctx);
                         v1::KillSessionRequest req;
                         // This is the id that WithSession passes in, not f->ref, which may be
                         // just a prefix.
                         req.set_id(id);
                         req.set_force(f->force);
                         req.set_close_after(f->close);
                         // Allocated on the heap because it outlives the callback: WithSession
                         // receives it as a plain protobuf Message and needn't know its type.
                         auto resp = std::make_unique<v1::KillSessionResponse>();
                         h2rpc::Status status =
                             v1::SessionServiceClient::NewStub(conn)->KillSession(call.get(), req, resp.get());
                         // On failure the response is dropped and only the wrapped status goes
                         // back.
                         if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "kill session");
                         return std::unique_ptr<google::protobuf::Message>(std::move(resp));
                       });
  });
}

}  // namespace corvane::cli
