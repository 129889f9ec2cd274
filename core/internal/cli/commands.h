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

// doctor: the set-up checks.
void AddDoctorCommand(CommandTree& tree);

// ws: the workspace commands; each subcommand file registers under it.
void AddWorkspaceCommand(CommandTree& tree);

// help [command...]: the help of any command.
void AddHelpCommand(CommandTree& tree);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_COMMANDS_H_
