#include "core/internal/cli/tree.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace corvane::cli {

// CLI11 shows one description both in the parent's list and at the head of
// a command's own help; the long help replaces it in the latter.
class CommandTree::Formatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App* app) const override {
    auto it = long_help_.find(app);
    if (it == long_help_.end()) return CLI::Formatter::make_description(app);
    return it->second + "\n";
  }

  // CLI11 lists the options an option needs or excludes in the order of
  // their addresses, which differs from run to run: here by name.
  std::string make_option_opts(const CLI::Option* opt) const override {
    std::string out = CLI::Formatter::make_option_opts(opt);
    if (opt->get_needs().empty() && opt->get_excludes().empty()) return out;
    size_t cut = out.find(" " + get_label(opt->get_needs().empty() ? "Excludes" : "Needs") + ":");
    if (cut == std::string::npos) return out;
    out.resize(cut);
    auto list = [&](const std::string& label, const std::set<CLI::Option*>& opts) {
      if (opts.empty()) return;
      std::vector<std::string> names;
      for (const CLI::Option* o : opts) names.push_back(o->get_name());
      std::sort(names.begin(), names.end());
      out += " " + get_label(label) + ":";
      for (const std::string& name : names) out += " " + name;
    };
    list("Needs", opt->get_needs());
    list("Excludes", opt->get_excludes());
    return out;
  }

  std::map<const CLI::App*, std::string> long_help_;
};

CommandTree::CommandTree(std::string name, std::string short_help)
    : formatter_(std::make_shared<Formatter>()),
      root_(std::make_unique<CLI::App>(std::move(short_help), std::move(name))) {
  // Subcommands inherit the formatter when they are made.
  root_->formatter(formatter_);
}

CLI::App* CommandTree::Add(CLI::App& parent, const std::string& name, const std::string& short_help,
                           const std::string& long_help) {
  // CLI::App's constructor is most of a short command's own work.
  if (only_ && !others_ && &parent == root_.get() && name != *only_) return nullptr;
  CLI::App* cmd = parent.add_subcommand(name, short_help);
  if (!long_help.empty()) formatter_->long_help_[cmd] = long_help;
  return cmd;
}

void CommandTree::SetAction(const CLI::App* cmd, Action action) { actions_[cmd] = std::move(action); }

bool CommandTree::Builds(const CLI::App* cmd) const {
  return cmd != nullptr && (!only_ || cmd->get_parent() != root_.get() || cmd->check_name(*only_));
}

const Action* CommandTree::ActionOf(const CLI::App* cmd) const {
  auto it = actions_.find(cmd);
  return it == actions_.end() ? nullptr : &it->second;
}

std::string CommandTree::Help(const CLI::App* cmd) const {
  // Not cmd->help(): that shows the help of the subcommand chosen on the
  // command line, if any, in place of cmd's.
  return cmd->get_formatter()->make_help(cmd, CommandPath(cmd), CLI::AppFormatMode::Normal);
}

std::string CommandPath(const CLI::App* cmd) {
  std::string path = cmd->get_name();
  for (const CLI::App* p = cmd->get_parent(); p != nullptr; p = p->get_parent()) path = p->get_name() + " " + path;
  return path;
}

}  // namespace corvane::cli
