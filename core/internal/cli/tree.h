// CommandTree: the commands of orvik and the action each one runs.
//
// Every command lives in a file of its own with one registration function,
// declared in commands.h and called once from NewRootCmd (root.cc):
//
//   void AddAckCommand(CommandTree& tree) {
//     CLI::App* cmd = tree.Add(tree.root(), "ack", "Clear a session's attention mark");
//     if (!tree.Builds(cmd)) return;
//     auto session = std::make_shared<std::string>();
//     cmd->add_option("session", *session)->required();
//     tree.SetAction(cmd, [session](Invocation& inv) -> errs::Error {
//       ...
//       return {};
//     });
//   }
//
// A run builds only the command its arguments choose: each top-level
// registration returns right after setting its names (aliases included)
// when Builds says so. When the arguments name the command by its name,
// the others are not made at all and Add returns null for them, so a
// registration touches cmd before Builds only when it is not null.
// Aliases, flags and arguments are set with CLI11 on the command that Add
// returns, bound to variables that the action captures. A command with subcommands and no action of its own prints its
// help when run alone. The --json flag is added to every command when the
// tree runs (Execute, root.h), and so are help and --version handling and
// the mapping of parse errors to the error line.
//
// Only registration files include this header: CLI11 is slow to compile.
#ifndef CORVANE_CLI_TREE_H_
#define CORVANE_CLI_TREE_H_

#include "core/internal/cli/cli11.h"
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/internal/cli/invocation.h"
#include "core/internal/errs/error.h"

namespace corvane::cli {

using Action = std::function<errs::Error(Invocation& inv)>;

class CommandTree {
 public:
  CommandTree(std::string name, std::string short_help);
  CommandTree(const CommandTree&) = delete;
  CommandTree& operator=(const CommandTree&) = delete;

  CLI::App& root() { return *root_; }

  // A new command under parent. The short help shows in the parent's list
  // of commands; the long help, when given, heads the command's own help.
  // Null for a top-level command that BuildOnly leaves out with no others.
  CLI::App* Add(CLI::App& parent, const std::string& name, const std::string& short_help,
                const std::string& long_help = "");

  // Makes action run when cmd is the command chosen on the command line.
  void SetAction(const CLI::App* cmd, Action action);
  // The action of cmd, or null when it has none.
  const Action* ActionOf(const CLI::App* cmd) const;

  // Builds only the top-level command that word names (by name or alias).
  // With others, the rest keep their names and short help, which is all
  // the root's help and the parser need of a command not chosen. Without,
  // no other top-level command is made at all: Add returns null for each,
  // and word can only name its command by its name. Called before any
  // command is added.
  void BuildOnly(std::string word, bool others = true) {
    only_ = std::move(word);
    others_ = others;
  }
  // Whether the registration of cmd goes on past its names: false for null
  // and for a top-level command that BuildOnly leaves out.
  bool Builds(const CLI::App* cmd) const;

  // The value of --json, shared by every command.
  bool& json() { return json_; }

  // The help text of cmd, with usage line "<path>", as the parser lays it
  // out.
  std::string Help(const CLI::App* cmd) const;

 private:
  class Formatter;

  std::shared_ptr<Formatter> formatter_;
  std::unique_ptr<CLI::App> root_;
  std::map<const CLI::App*, Action> actions_;
  std::optional<std::string> only_;
  bool others_ = true;
  bool json_ = false;
};

// The names from the root down to cmd, joined by spaces: "orvik project ls".
std::string CommandPath(const CLI::App* cmd);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_TREE_H_
