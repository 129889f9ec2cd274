#include "core/internal/cli/root.h"

#include <optional>

#include "core/internal/buildinfo/buildinfo.h"
#include "core/internal/cli/commands.h"
#include "core/internal/cli/errors.h"
#include "core/internal/cli/exit.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::cli {

namespace {

// Gives every command the --json flag and lets it choose at most one
// subcommand. Without that limit CLI11 reads an argument that happens to
// name a command anywhere above as that command ("orvik help ls" would run
// ls), and arguments are never meant as a second command. A command left
// unbuilt is never chosen: it needs neither.
void Prepare(CommandTree& tree, CLI::App* cmd) {
  if (cmd->get_option_no_throw("--json") == nullptr) {
    CLI::Option* flag = cmd->add_flag("--json", tree.json(), "print machine-readable JSON");
    if (cmd->get_parent() != nullptr) flag->group("Global Options");
  }
  cmd->require_subcommand(0, 1);
  for (CLI::App* sub : cmd->get_subcommands({})) {
    if (tree.Builds(sub)) Prepare(tree, sub);
  }
}

// The command chosen on the command line: the deepest one parsed.
CLI::App* Chosen(CLI::App& root) {
  CLI::App* cmd = &root;
  for (;;) {
    std::vector<CLI::App*> chosen = cmd->get_subcommands();
    if (chosen.empty()) return cmd;
    cmd = chosen.front();
  }
}

// A word that names no command under a command that only has subcommands
// reads better as an unknown command than as an unexpected argument.
std::optional<errs::Error> UnknownCommand(CLI::App& root) {
  CLI::App* cmd = Chosen(root);
  if (cmd->get_subcommands({}).empty()) return std::nullopt;
  if (!cmd->get_options([](const CLI::Option* o) { return o->get_positional(); }).empty()) return std::nullopt;
  std::vector<std::string> extra = cmd->remaining(false);
  if (extra.empty() || extra.front().starts_with("-")) return std::nullopt;
  return errs::New("unknown command " + strfmt::Quote(extra.front()) + " for " + strfmt::Quote(CommandPath(cmd)));
}

// The top-level command that args choose: their first word, when only the
// root's own flags come before it. Null when the tree must be built whole:
// any other dash argument comes first, or the command is help, which shows
// any command. An empty word when args choose no command.
std::optional<std::string> CommandWord(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--json" || arg == "-h" || arg == "--help" || arg == "-v" || arg == "--version") continue;
    if (arg.starts_with("-") || arg == "help") return std::nullopt;
    return arg;
  }
  return "";
}

errs::Error Run(CommandTree& tree, const std::vector<std::string>& args, Invocation& inv) {
  CLI::App& root = tree.root();
  Prepare(tree, &root);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    root.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    *inv.out << root.help();
    return {};
  } catch (const CLI::CallForAllHelp&) {
    *inv.out << root.help("", CLI::AppFormatMode::All);
    return {};
  } catch (const CLI::CallForVersion& e) {
    *inv.out << e.what() << '\n';
    return {};
  } catch (const CLI::ExtrasError& e) {
    return UnknownCommand(root).value_or(errs::New(e.what()));
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return {};
    return errs::New(e.what());
  }
  inv.json = tree.json();
  inv.args = args;
  CLI::App* cmd = Chosen(root);
  if (const Action* action = tree.ActionOf(cmd)) {
    return (*action)(inv);
  }
  *inv.out << tree.Help(cmd);
  return {};
}

// The tree with every command, or with only the top-level command named
// only built in full; others: whether the rest keep their names.
std::unique_ptr<CommandTree> Populate(std::optional<std::string> only, bool others) {
  auto tree = std::make_unique<CommandTree>("orvik", "Run coding agents side by side");
  if (only) tree->BuildOnly(std::move(*only), others);
  tree->root().set_version_flag("-v,--version", VersionLine(), "version for orvik");
  // Every command, in the order help lists them. help stays last.
  AddDaemonCommand(*tree);
  AddProjectCommand(*tree);
  AddConfigCommand(*tree);
  AddEnvCommand(*tree);
  AddNotificationsCommand(*tree);
  AddLayoutCommand(*tree);
  AddRunCommand(*tree);
  AddLsCommand(*tree);
  AddKillCommand(*tree);
  AddCloseCommand(*tree);
  AddAckCommand(*tree);
  AddSessionCommand(*tree);
  AddViewCommand(*tree);
  AddAttachCommand(*tree);
  AddPasteCommand(*tree);
  AddUsageCommand(*tree);
  AddForgeCommand(*tree);
  AddWorkspaceCommand(*tree);
  AddPullRequestCommand(*tree);
  AddHookCommand(*tree);
  AddHooksCommand(*tree);
  AddDoctorCommand(*tree);
  AddHelpCommand(*tree);
  return tree;
}

// A word that is a command's name gets that command alone. Any other word
// (an alias, a command that does not exist) needs the names of them all.
std::unique_ptr<CommandTree> NewTree(std::optional<std::string> only) {
  if (only && !only->empty()) {
    auto alone = Populate(only, /*others=*/false);
    if (!alone->root().get_subcommands({}).empty()) return alone;
  }
  return Populate(std::move(only), /*others=*/true);
}

}  // namespace

std::unique_ptr<CommandTree> NewRootCmd() { return NewTree(std::nullopt); }

std::unique_ptr<CommandTree> NewRootCmd(const std::vector<std::string>& args) { return NewTree(CommandWord(args)); }

std::string VersionLine() { return "orvik version " + std::string(buildinfo::kVersion); }

int Execute(CommandTree& tree, const std::vector<std::string>& args, Invocation inv) {
  errs::Error err = Run(tree, args, inv);
  inv.out->flush();
  if (err.ok()) return 0;
  if (auto status = ExitCodeOf(err)) return *status;
  PrintError(*inv.err, err);
  return 1;
}

}  // namespace corvane::cli
