// run [-- command...]: a new session in a workspace, then this terminal
// attached to it. Everything that can be checked without the daemon is
// checked before it is contacted, so a bad flag never starts it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/cli/attach_terminal.h"
#include "core/internal/cli/commands.h"
#include "core/internal/cli/connect.h"
#include "core/internal/cli/errors.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/prompt_input.h"
#include "core/internal/cli/refs.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/visible.h"
#include "core/internal/rpc/status.h"
#include "core/internal/session/attach/terminal.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/sys/error.h"
#include "corvane/v1/session.client.h"

namespace corvane::cli {

namespace {

// Filled by the parser and read by the action. An empty string stands for a flag that was not
// given, so --role "" acts like no --role.
struct RunFlags {
  std::string ws, role, agent, prompt, prompt_file, cwd_from, pane, split;
  std::vector<std::string> attach;
  bool detach = false;
  bool start_on_attach = false;
  std::vector<std::string> command;
};

// Without a word the command decides: "run" alone gives an agent, "run -- npm run dev" a server. A
// given word wins over that, so --role shell with a command stays a shell. Words are matched
// exactly, case included.
errs::Result<v1::SessionRole> SessionRole(const std::string& word, bool has_command) {
  if (word.empty()) return has_command ? v1::SESSION_ROLE_SERVER : v1::SESSION_ROLE_AGENT;
  if (word == "agent") return v1::SESSION_ROLE_AGENT;
  if (word == "shell") return v1::SESSION_ROLE_SHELL;
  if (word == "server") return v1::SESSION_ROLE_SERVER;
  return errs::Errorf("unknown role {}: want agent, shell or server", strfmt::Quote(word));
}

// Where the new tab goes; none: a tab of the focused pane.
errs::Result<std::optional<v1::LayoutPlacement>> Placement(const std::string& pane, const std::string& split) {
  struct Side {
    const char* word;
    v1::SplitDirection split;
    bool before;
  };
  // The direction gives the axis and before gives the side of the pane: left and right share the
  // horizontal split and differ only in before.
  static constexpr Side kSides[] = {
      {"left", v1::SPLIT_DIRECTION_HORIZONTAL, true},
      {"right", v1::SPLIT_DIRECTION_HORIZONTAL, false},
      {"up", v1::SPLIT_DIRECTION_VERTICAL, true},
      {"down", v1::SPLIT_DIRECTION_VERTICAL, false},
  };
  v1::LayoutPlacement p;
  p.set_pane_id(pane);
  // A pane without a split is a placement of its own. A split without a pane goes on to the table
  // below and is sent with an empty pane id.
  if (split.empty()) {
    if (pane.empty()) return std::optional<v1::LayoutPlacement>();
    return std::optional<v1::LayoutPlacement>(p);
  }
  for (const Side& side : kSides) {
    if (split != side.word) continue;
    p.set_split(side.split);
    p.set_before(side.before);
    return std::optional<v1::LayoutPlacement>(p);
  }
  return errs::Errorf("unknown --split {}: want left, right, up or down", strfmt::Quote(split));
}

// Whether every positional argument came after "--": CLI11 does not say.
bool CommandAfterMarker(const std::vector<std::string>& args, const std::vector<std::string>& command) {
  // Compares the raw words after the first "--" with what the parser took as the command. "run --
  // npm run dev" gives npm, run, dev on both sides. In "run foo -- bar" only bar follows the
  // marker while the command starts with foo, so the two differ. A later "--" belongs to the
  // command.
  auto marker = std::find(args.begin(), args.end(), "--");
  if (marker == args.end()) return false;
  return std::vector<std::string>(marker + 1, args.end()) == command;
}

// Goes from local checks to the daemon, creates the session and then prints or attaches. Until
// CreateSession succeeds an error means that no session was reported; after it, the session exists
// whatever happens next.
errs::Error Run(Invocation& inv, const RunFlags& f) {
  const bool has_command = !f.command.empty();
  if (has_command && !CommandAfterMarker(inv.args, f.command)) {
    return errs::New("put the command after --, for example: orvik run -- npm run dev");
  }
  auto role = SessionRole(f.role, has_command);
  if (!role.ok()) return role.error();
  // Tests the role as decided, not the flag: "run --agent x -- cmd" without --role is refused too,
  // because a command makes it a server.
  if (!f.agent.empty() && *role != v1::SESSION_ROLE_AGENT) return errs::New("--agent applies to agent sessions only");
  if (!f.attach.empty() && *role != v1::SESSION_ROLE_AGENT) {
    return errs::New("--attach applies to agent sessions only");
  }
  auto prompt = PromptText(f.prompt, f.prompt_file);
  if (!prompt.ok()) return prompt.error();
  // Only the plan is made here; turning it into attachments takes the connection and happens
  // further down.
  auto plan = PlanAttachments(f.attach);
  if (!plan.ok()) return plan.error();
  auto placement = Placement(f.pane, f.split);
  if (!placement.ok()) return placement.error();
  // Needed only for attaching, but fetched now so that a failure cannot come after the session has
  // been created.
  auto p = paths::Default();
  if (!p.ok()) return p.error();

  auto conn = ConnectDaemon(inv);
  if (!conn.ok()) return conn.error();
  std::string dir;
  // The current directory matters only without --ws; otherwise dir stays empty.
  if (f.ws.empty()) {
    dir = CurrentDir();
    // Reports errno as CurrentDir left it, so no other call may come between the two.
    if (dir.empty()) return errs::Errorf("get working directory: {}", sys::Errno("getcwd", errno));
  }
  auto ws = ResolveWorkspace(inv.ctx, *conn, f.ws, dir);
  if (!ws.ok()) return ws.error();
  std::string cwd_from;
  // The request carries the id of the session found, not the text as typed. The wrap names the
  // flag, since the workspace lookup above can fail as well.
  if (!f.cwd_from.empty()) {
    auto from = ResolveSession(inv.ctx, *conn, f.cwd_from);
    if (!from.ok()) return errs::Wrap(from.error(), "--cwd-from");
    cwd_from = from->id();
  }
  // Comes after both lookups, so a wrong workspace or session ends the run before any attachment
  // is prepared.
  auto attachments = PromptAttachments(inv.ctx, *conn, *plan);
  if (!attachments.ok()) return attachments.error();
  // The size is that of standard output, whereas the choice to attach below looks at the input
  // stream.
  const session::attach::TerminalSize size = session::attach::Size(STDOUT_FILENO);

  v1::CreateSessionRequest req;
  req.set_workspace_id(ws->id());
  req.set_role(*role);
  req.set_agent_kind(f.agent);
  for (const std::string& arg : f.command) req.add_command(arg);
  req.set_cols(size.cols);
  req.set_rows(size.rows);
  req.set_prompt(*prompt);
  req.set_start_on_attach(f.start_on_attach);
  // The first star opens the result, the second the optional. With neither --pane nor --split the
  // field stays unset.
  if (*placement) *req.mutable_placement() = **placement;
  req.set_cwd_from_session(cwd_from);
  for (v1::PromptAttachment& a : *attachments) *req.add_attachments() = std::move(a);
  v1::CreateSessionResponse resp;
  {
    CallContext call(inv.ctx);
    h2rpc::Status status = v1::SessionServiceClient::NewStub(*conn)->CreateSession(call.get(), req, &resp);
    if (!status.ok()) return errs::Wrap(rpc::StatusError(status), "create session");
  }
  Printer out = PrinterFor(inv);
  // Tested before the terminal, so --json prints the whole response and does not attach even when
  // stdin is a terminal.
  if (out.JSON) return out.Message(resp);
  const v1::Session& s = resp.session();
  if (f.detach || !session::attach::IsTerminal(inv.in)) return out.Line(Visible(s.id(), false));

  // AttachTerminal works from the session's socket and the paths, not from this connection, so it
  // is given up before an attach that may last long.
  conn->reset();
  errs::Error err = AttachTerminal(inv, IOSocket(s, *p), nullptr, *p);
  // An exit status must pass unchanged so that Execute returns it without printing. Other errors
  // are reworded to give the id, because the session is already there and can still be reached by
  // it.
  if (err.ok() || ExitCodeOf(err)) return err;
  return errs::Errorf("session {} started but attach failed: {}", Visible(s.id(), false), err);
}

}  // namespace

void AddRunCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(
      tree.root(), "run", "Start a session and attach to it",
      "Start a session in the workspace containing the current directory, or the one given with --ws, and attach to "
      "it. Without a command the session runs the agent; with one it is a server running that command, unless --role "
      "says otherwise. With --detach, --json or a stdin that is not a terminal it prints the session instead of "
      "attaching. The session gets a tab in the workspace's focused pane, or where --pane and --split say.");
  // The name and help texts are set by now, which is what a tree built for another command needs;
  // flags and action are left out.
  if (!tree.Builds(cmd)) return;
  // The options write into these fields by reference, and the action's copy of the pointer keeps
  // them alive after this function returns.
  auto f = std::make_shared<RunFlags>();
  cmd->add_option("--ws", f->ws,
                  "workspace id or project/name (default: the workspace containing the current directory)");
  cmd->add_option("--role", f->role, "agent, shell or server (default: agent without a command, server with one)");
  cmd->add_option("--agent", f->agent, "agent to start (default: the project's agent)");
  CLI::Option* prompt = cmd->add_option("--prompt", f->prompt, "first prompt for the agent");
  CLI::Option* prompt_file =
      cmd->add_option("--prompt-file", f->prompt_file, "file holding the first prompt for the agent (at most 64 KiB)");
  // Giving both is a parser error, so Run does not see two prompts.
  prompt->excludes(prompt_file);
  // One value for each flag, all of them kept: "--attach a.png --attach b.txt" gives two files.
  // Without the limit of one, a single --attach would also swallow the words after it.
  cmd->add_option("--attach", f->attach,
                  "file to attach to the first prompt (repeatable); images are attached by agents that read them")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_flag("-d,--detach", f->detach, "print the session id instead of attaching");
  cmd->add_flag("--start-on-attach", f->start_on_attach,
                "start the program at the size of the first attach, or after 30 seconds without one");
  cmd->add_option("--cwd-from", f->cwd_from,
                  "start in the current directory of this session, if it is in the same workspace (default: the "
                  "workspace path)");
  cmd->add_option("--pane", f->pane, "pane to put the session in (default: the focused pane)");
  cmd->add_option("--split", f->split, "split the pane and put the session left, right, up or down of it");
  cmd->add_option("command", f->command, "command to run, after --");
  // Everything from the first argument on is the command, "--" and flags
  // included, so that arguments before "--" reach the action and get the
  // hint rather than a parser error.
  cmd->positionals_at_end();
  tree.SetAction(cmd, [f](Invocation& inv) { return Run(inv, *f); });
}

}  // namespace corvane::cli
