// The root command of orvik and the rules by which a run ends.
//
//   auto tree = NewRootCmd(args);
//   return Execute(*tree, args, Invocation{});
#ifndef CORVANE_CLI_ROOT_H_
#define CORVANE_CLI_ROOT_H_

#include <memory>
#include <string>
#include <vector>

#include "core/internal/cli/invocation.h"
#include "core/internal/cli/tree.h"

namespace corvane::cli {

// The whole command tree: the root "orvik" with its --version flag and
// every command that exists.
std::unique_ptr<CommandTree> NewRootCmd();
// The tree a run on args needs: the command they choose is built whole,
// every other one only as far as the root's help and the parser look.
// Execute on it behaves as on the whole tree.
std::unique_ptr<CommandTree> NewRootCmd(const std::vector<std::string>& args);

// What --version prints: "orvik version " and the build's version.
std::string VersionLine();

// Parses args (the program name left out) and runs the chosen command with
// inv's context and streams; gRPC is held (exit.h) before an action runs.
// Returns the exit status:
//   - 0 when the command succeeded, and after help or --version (written to
//     out); a command with subcommands and no action prints its help;
//   - the status of an exitCodeError in the failure's chain, printing
//     nothing;
//   - otherwise 1, after the error line "orvik: ..." on err. The parser's
//     own errors (unknown command or flag, wrong arguments) take this road
//     too, with no usage text after them.
int Execute(CommandTree& tree, const std::vector<std::string>& args, Invocation inv);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_ROOT_H_
