// The registration function of every command of orvik, one per file; see
// tree.h for what each one does and root.cc for the order they run in.
#ifndef CORVANE_CLI_COMMANDS_H_
#define CORVANE_CLI_COMMANDS_H_

namespace corvane::cli {

class CommandTree;

// daemon: run orvikd in the foreground.
void AddDaemonCommand(CommandTree& tree);

// help [command...]: the help of any command.
void AddHelpCommand(CommandTree& tree);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_COMMANDS_H_
