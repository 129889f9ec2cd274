// The registration function of every command of orvik, one per file; see
// tree.h for what each one does and root.cc for the order they run in.
#ifndef CORVANE_CLI_COMMANDS_H_
#define CORVANE_CLI_COMMANDS_H_

namespace CLI {
class App;
}  // namespace CLI

namespace corvane::cli {

class CommandTree;

// daemon: run orvikd in the foreground.
void AddDaemonCommand(CommandTree& tree);
// daemon start | restart | status | kill, under the daemon command.
void AddDaemonControlCommands(CommandTree& tree, CLI::App& daemon);

// project add|ls|rm|move|branches: register, list, order and unregister
// projects, and list a project's branches.
void AddProjectCommand(CommandTree& tree);

// config ls|get|set|reset: read and change the daemon's settings.
void AddConfigCommand(CommandTree& tree);

// env refresh: capture the login shell environment again.
void AddEnvCommand(CommandTree& tree);

// notifications ls|read: list notifications and mark them read.
void AddNotificationsCommand(CommandTree& tree);

// layout get|set|edit: show and change a workspace's pane tree.
void AddLayoutCommand(CommandTree& tree);

// attach <session>: this terminal attached to a running session.
void AddAttachCommand(CommandTree& tree);

// usage, usage plans | import | prices [update]: token usage and its cost.
void AddUsageCommand(CommandTree& tree);

// forge ls|set|rm: the forge hosts orvikd reaches.
void AddForgeCommand(CommandTree& tree);

// pr ls|checkout|refresh: a project's pull requests, the checkout switched
// to one, and a poll of the forge now.
void AddPullRequestCommand(CommandTree& tree);

// doctor: the set-up checks.
void AddDoctorCommand(CommandTree& tree);

// ws: the workspace commands; each subcommand file registers under it.
void AddWorkspaceCommand(CommandTree& tree);
// ws rm <ref>: remove a workspace, its worktree and the branch it made.
void AddWorkspaceRmCommand(CommandTree& tree, CLI::App& ws);
// ws status [ref]: a workspace's git state, pull request, CI and stack.
void AddWorkspaceStatusCommand(CommandTree& tree, CLI::App& ws);

// run [-- command...]: start a session and attach to it.
void AddRunCommand(CommandTree& tree);
// ls: the sessions, one row each.
void AddLsCommand(CommandTree& tree);
// kill | close | ack <session>: stop, forget, acknowledge a session.
void AddKillCommand(CommandTree& tree);
void AddCloseCommand(CommandTree& tree);
void AddAckCommand(CommandTree& tree);
// session restore: sessions that ended brought back.
void AddSessionCommand(CommandTree& tree);
// view <session|none>: the session being looked at.
void AddViewCommand(CommandTree& tree);
// paste <session>: text or a file pasted into a session.
void AddPasteCommand(CommandTree& tree);

// hook <agent> <event>: forward an agent hook event (run by the agents).
void AddHookCommand(CommandTree& tree);

// hooks install|uninstall|status: the managed hook entries of the agents.
void AddHooksCommand(CommandTree& tree);

// ws new: create a workspace, optionally with a first agent session.
void AddWorkspaceNewCommand(CommandTree& tree, CLI::App& ws);
// ws ls: list workspaces with their activity, diff and pull request.
void AddWorkspaceLsCommand(CommandTree& tree, CLI::App& ws);
// ws setup: run a workspace's setup script again.
void AddWorkspaceSetupCommand(CommandTree& tree, CLI::App& ws);
// ws pin|unpin|archive|unarchive|rename: change one field of a workspace.
void AddWorkspaceUpdateCommands(CommandTree& tree, CLI::App& ws);
// ws cleanup [--apply]: workspaces whose pull request is finished, removed
// or archived.
void AddWorkspaceCleanupCommand(CommandTree& tree, CLI::App& ws);

// project config|approve: a project's settings and its repository scripts'
// approval, under the project command.
void AddProjectConfigCommands(CommandTree& tree, CLI::App& project);

// help [command...]: the help of any command.
void AddHelpCommand(CommandTree& tree);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_COMMANDS_H_
