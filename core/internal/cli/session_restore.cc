// session restore (<session> | --all): sessions that ended replaced by new
// ones in the same workspace and tab, by the daemon.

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
#include "core/internal/rpc/status.h"
#include "corvane/v1/session.client.h"

namespace corvane::cli {

namespace {

// refs holds at most one session, as the option below allows; empty means that none was given.
struct RestoreFlags {
  std::vector<std::string> refs;
  bool all = false;
};

// "<id> (<role>[ <agent>], <outcome>)".
std::string DescribeRestored(const v1::Session& s) {
  // The agent kind comes from the daemon and goes through Visible before it is printed; a session
  // without one shows its role alone.
  std::string role = EnumWord(v1::SessionRole_Name(s.role()), "SESSION_ROLE_");
  if (!s.agent_kind().empty()) role += " " + Visible(s.agent_kind(), false);
  return Visible(s.id(), false) + " (" + role + ", " +
         EnumWord(v1::RestoreOutcome_Name(s.restore_outcome()), "RESTORE_OUTCOME_") + ")";
}

errs::Error Restore(Invocation& inv, const RestoreFlags& f) {
  // Exactly one of the two must be given. With neither, both sides are true; with a session and
  // --all, both are false; either way they are equal and the run stops before the daemon is
  // contacted.
  if (f.refs.empty() == !f.all) return errs::New("give a session to restore, or --all");
  auto conn = ConnectDaemon(inv);
  if (!conn.ok()) return conn.error();
  v1::RestoreSessionRequest req;
  std::string requested;
  if (f.all) {
    req.set_all(true);
  } else {
    // front() is valid here: without --all, the first check has made sure that refs is not empty.
    auto s = ResolveSession(inv.ctx, *conn, f.refs.front());
    if (!s.ok()) return s.error();
    // Kept for the output, because the response describes the new session and not the one it
    // replaces.
    requested = s->id();
    req.set_id(requested);
  }
  v1::RestoreSessionResponse resp;
  {
    // Restoring every session may take a while: no limit of ours.
    CallContext call(inv.ctx);
    h2rpc::Status status = v1::SessionServiceClient::NewStub(*conn)->RestoreSession(call.get(), req, &resp);
    // Has to come before the general check, which would report a daemon that lacks this call as an
    // ordinary failure.
    if (status.code == h2rpc::Code::kUnimplemented) {
      return errs::New("orvikd is too old to restore sessions; restart it with the current app");
    }
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "restore session");
  }
  Printer p = PrinterFor(inv);
  if (p.JSON) return p.Message(resp);
  // Only --all may find nothing and still succeed with a message.
  if (f.all && resp.sessions().empty()) return p.Line("Nothing to restore");
  for (const v1::Session& s : resp.sessions()) {
    const std::string line = f.all ? "Restored " + DescribeRestored(s)
                                   : "Restored session " + Visible(requested, false) + " as " + DescribeRestored(s);
    // The first line that cannot be written ends the loop, and its error becomes the command's
    // result.
    if (errs::Error err = p.Line(line)) return err;
  }
  return {};
}

}  // namespace

void AddSessionCommand(CommandTree& tree) {
  CLI::App* group = tree.Add(tree.root(), "session", "Manage sessions");
  // Leaves the group with its name only, so restore is not even added when another command is
  // chosen.
  if (!tree.Builds(group)) return;
  CLI::App* cmd = tree.Add(
      *group, "restore", "Bring back a session that has ended",
      "Replace a session that has ended, because the computer restarted or its process is gone, with a new one in "
      "the same workspace and the same tab. An agent that has a conversation to resume continues it, any other agent "
      "starts fresh without a prompt, a shell starts in the same directory and a server runs its command again. The "
      "new session starts when it is first attached. --all restores every session that ended because of a restart, "
      "servers excepted, and carries on past the ones that fail.");
  auto f = std::make_shared<RestoreFlags>();
  // Optional for the parser, so that --all can stand alone; Restore enforces the choice between
  // them.
  cmd->add_option("session", f->refs, "session id or unique id prefix")->expected(0, 1);
  cmd->add_flag("--all", f->all, "restore every session that ended because of a restart");
  tree.SetAction(cmd, [f](Invocation& inv) { return Restore(inv, *f); });
}

}  // namespace corvane::cli
