// ws: the group of workspace commands. Each subcommand lives in a file of
// its own and registers itself under the group here.
#include "core/internal/cli/commands.h"
#include "core/internal/cli/tree.h"

namespace corvane::cli {

void AddWorkspaceCommand(CommandTree& tree) {
  CLI::App* ws = tree.Add(tree.root(), "ws", "Create, list and remove workspaces",
                          "A workspace is a project's checkout or one of its git worktrees, where sessions run.");
  if (!tree.Builds(ws)) return;
  AddWorkspaceNewCommand(tree, *ws);
  AddWorkspaceLsCommand(tree, *ws);
  AddWorkspaceStatusCommand(tree, *ws);
  AddWorkspaceSetupCommand(tree, *ws);
  AddWorkspaceUpdateCommands(tree, *ws);
  AddWorkspaceRmCommand(tree, *ws);
  AddWorkspaceCleanupCommand(tree, *ws);
}

}  // namespace corvane::cli
