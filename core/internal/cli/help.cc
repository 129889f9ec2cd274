// help [command...]: the help of any command, as -h would show it.
#include "core/internal/cli/commands.h"
#include "core/internal/cli/tree.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::cli {

namespace {

CLI::App* Find(CLI::App* parent, const std::string& name) {
  // The empty filter gives all subcommands; the call without an argument would give only those
  // parsed on this command line.
  for (CLI::App* sub : parent->get_subcommands({})) {
    if (sub->check_name(name)) return sub;
  }
  return nullptr;
}

}  // namespace

void AddHelpCommand(CommandTree& tree) {
  CLI::App* cmd = tree.Add(tree.root(), "help", "Help about any command",
                           "Help provides help for any command in the application.\n"
                           "Simply type orvik help [path to command] for full details.");
  if (!tree.Builds(cmd)) return;
  auto path = std::make_shared<std::vector<std::string>>();
  cmd->add_option("command", *path, "the command to describe");
  // Holds the tree by reference, so the tree must outlive the action.
  tree.SetAction(cmd, [&tree, path](Invocation& inv) -> errs::Error {
    CLI::App* target = &tree.root();
    // Walks down one level per word: forge set goes from the root to forge, then to set. With no
    // words the root's own help is shown.
    for (const std::string& name : *path) {
      target = Find(target, name);
      if (target == nullptr) {
        // Names the whole path, not just the word that failed.
        std::string topic;
        for (const std::string& word : *path) topic += (topic.empty() ? "" : " ") + word;
        return errs::New("unknown help topic " + strfmt::Quote(topic));
      }
    }
    *inv.out << tree.Help(target);
    return {};
  });
}

}  // namespace corvane::cli
