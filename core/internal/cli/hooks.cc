// hooks install | uninstall | status: the managed hook entries in Claude
// Code's settings.json and Codex's hooks.json. None of them talks to the
// daemon.
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/internal/cli/ask.h"
#include "core/internal/cli/commands.h"
#include "core/internal/cli/executable.h"
#include "core/internal/cli/json.h"
#include "core/internal/cli/printer.h"
#include "core/internal/cli/tree.h"
#include "core/internal/cli/visible.h"
#include "core/internal/hooks/codex_trust.h"
#include "core/internal/hooks/command_link.h"
#include "core/internal/hooks/diff.h"
#include "core/internal/hooks/managed.h"
#include "core/internal/hooks/settings_edit.h"
#include "core/internal/paths/paths.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::cli {

namespace {

// One agent's hook settings.
struct HookTarget {
  std::string agent;
  std::string label;
  // A function, not a string: the path is worked out at each use, and that can fail.
  std::function<errs::Result<std::string>()> path;
  // Takes the file's current text and the command to run, and returns the new text; it is used as
  // the edit that PlanSettingsEdit plans.
  std::function<errs::Result<std::string>(std::string_view, std::string_view)> install;
  std::function<errs::Result<std::string>(std::string_view)> uninstall;
  std::function<hooks::Installation(std::string_view)> installed;
};

// The order is fixed: SelectHookTargets pairs index 0 with claude and index 1 with codex, so a new
// entry needs a matching slot there. The table is static, so the pointers handed out stay valid
// until the program ends.
const std::vector<HookTarget>& HookTargets() {
  static const std::vector<HookTarget> targets = {
      {"claude", "Claude Code", hooks::ClaudeSettingsPath, hooks::InstallClaude, hooks::UninstallClaude,
       hooks::ClaudeInstalled},
      {"codex", "Codex", hooks::CodexHooksPath, hooks::InstallCodex, hooks::UninstallCodex, hooks::CodexInstalled},
  };
  return targets;
}

constexpr char kCodexTrustNotice[] =
    "Codex asks once to trust these hooks the next time it starts: choose \"Trust all and continue\". It asks "
    "again only if the hooks change.";

// The parser writes into *agents after this returns, so the vector must live until the action has
// run. With the comma delimiter, "--agent claude,codex" gives the same two entries as two separate
// flags.
void AddAgentFlag(CLI::App* cmd, std::vector<std::string>* agents) {
  cmd->add_option("--agent", *agents,
                  "agent whose hooks to manage: claude or codex, repeatable (default: claude, and codex when its "
                  "config directory exists)")
      ->delimiter(',');
}

// Marks the wanted agents first and then collects them in table order, so repeats and the order of
// the flags don't matter: codex, claude, codex gives claude, then codex. One unknown name fails
// the whole selection, before a caller has touched a file.
errs::Result<std::vector<const HookTarget*>> SelectHookTargets(const std::vector<std::string>& agents) {
  bool want[2] = {false, false};
  for (const std::string& a : agents) {
    if (a == "claude") {
      want[0] = true;
    } else if (a == "codex") {
      want[1] = true;
    } else {
      return errs::Errorf("unknown agent {}; use claude or codex", strfmt::Quote(a));
    }
  }
  if (agents.empty()) {
    want[0] = true;
    auto home = hooks::CodexHome();
    if (!home.ok()) return home.error();
    struct stat st{};
    // A failing stat, for whatever reason, counts as Codex not being there; only a failure to work
    // out its home directory is an error.
    want[1] = stat(home->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  std::vector<const HookTarget*> out;
  for (size_t i = 0; i < HookTargets().size(); ++i) {
    if (want[i]) out.push_back(&HookTargets()[i]);
  }
  return out;
}

// What the hooks will run, and the link that must point at this executable for that command to
// work.
struct ChosenCommand {
  std::string command;
  std::string link;  // empty: nothing to link
};

// An explicit command skips both the channel check and the link. The flag's presence is passed
// apart from its value, so that an empty value is refused as not absolute and doesn't fall back to
// the default.
errs::Result<ChosenCommand> ChooseHookCommand(bool given, const std::string& command) {
  if (given) {
    if (!command.starts_with("/")) return errs::Errorf("--command {} must be an absolute path", strfmt::Quote(command));
    return ChosenCommand{command, ""};
  }
  auto p = paths::Default();
  if (!p.ok()) return p.error();
  if (p->Channel.str() != "stable") {
    return errs::Errorf(
        "hooks are installed from the stable channel; run orvik from the installed app, or pass --command to use "
        "this {} build",
        p->Channel.str());
  }
  auto exe = Executable();
  if (!exe.ok()) return exe.error();
  auto cmd = hooks::DefaultCommand(*exe, p->Home, p->Root);
  if (!cmd.ok()) return cmd.error();
  return ChosenCommand{cmd->command, cmd->link};
}

// Points link at this executable; nothing without a link.
errs::Error LinkStep(const std::string& link) {
  // Uninstall and an explicit --command both come here with an empty link.
  if (link.empty()) return {};
  auto exe = Executable();
  if (!exe.ok()) return exe.error();
  return hooks::LinkExecutable(link, *exe);
}

// Plans, shows, asks for and applies one target's edit; *changed tells
// whether the file was written.
errs::Error EditHookFile(Invocation& inv, bool yes, const hooks::EditFunc& edit, const std::string& link,
                         const HookTarget& target, bool* changed) {
  *changed = false;
  auto path = target.path();
  if (!path.ok()) return path.error();
  auto plan = hooks::PlanSettingsEdit(*path, edit);
  if (!plan.ok()) return plan.error();
  std::ostream& out = *inv.out;
  if (!plan->Changed()) {
    // The settings can be right while the link is missing or points elsewhere, so the link step
    // runs even when there is nothing to write.
    if (errs::Error err = LinkStep(link)) return err;
    // Install and uninstall both end here when the text stays the same, so the text itself picks
    // the message: complete hooks mean there was nothing to add, otherwise there was nothing to
    // remove. A missing file counts as empty.
    if (target.installed(plan->Old.value_or("")).complete) {
      out << target.label << " hooks are already installed in " << Visible(*path, true) << '\n';
    } else {
      out << "No Corvane hooks in " << Visible(*path, true) << '\n';
    }
    return {};
  }
  out << Visible(hooks::Diff(plan->Old.value_or(""), plan->New, *path, *path), true);
  // The diff must be on the screen before the question waits for an answer.
  out.flush();
  if (!yes) {
    errs::Error err = AskYes(inv, "Apply?");
    // Declining is not an error: *changed stays false and the caller goes on to the next agent.
    if (errs::Is(err, ErrAborted)) {
      out << "Nothing changed.\n";
      return {};
    }
    if (err) return err;
  }
  // Both callbacks hold references to locals of this function, so they may run only during Apply.
  // The link step's error goes back to Apply, not straight to the caller.
  auto applied = plan->Apply([&] { return LinkStep(link); },
                             [&](const std::string& backup) {
                               out << "Backed up " << Visible(*path, true) << " to " << Visible(backup, true) << '\n';
                             });
  if (!applied.ok()) return applied.error();
  out << "Updated " << Visible(*path, true) << '\n';
  // The settings are already written at this point, so trouble with pruning is only a warning and
  // the edit still counts as done.
  if (applied->PruneErr) *inv.err << "orvik: " << Visible(applied->PruneErr.message(), true) << '\n';
  *changed = true;
  return {};
}

// Three states come from two fields: installed is true for complete hooks; false with a command
// means some entries were found; false with an empty command means none.
struct HooksStatus {
  std::string agent;
  std::string settings;
  bool installed = false;
  std::string command;
  std::string trust;  // empty: not asked
};

// Reads the settings once and judges both the hooks and their trust from the same bytes.
errs::Result<HooksStatus> ReadHooksStatus(const HookTarget& target) {
  auto path = target.path();
  if (!path.ok()) return path.error();
  auto file = hooks::ReadSettings(*path);
  if (!file.ok()) return file.error();
  const std::string bytes = file->content.value_or("");
  hooks::Installation inst = target.installed(bytes);
  HooksStatus st{.agent = target.agent, .settings = *path, .installed = inst.complete, .command = inst.executable, .trust = ""};
  // Trust is looked up only for complete Codex hooks; in other cases it stays empty, which drops
  // it from the text and from the JSON.
  if (st.installed && target.agent == "codex") {
    auto trust = hooks::CodexTrustFile(*path, bytes);
    // Failing to learn the trust state is reported as unknown, so that the rest of the status
    // still gets out.
    hooks::TrustState state = trust.ok() ? *trust : hooks::TrustState::kUnknown;
    st.trust = state == hooks::TrustState::kTrusted     ? "trusted"
               : state == hooks::TrustState::kUntrusted ? "untrusted"
                                                        : "unknown";
  }
  return st;
}

// The order of the branches matters: the third is reached only when installed is false, so a
// command there means an incomplete set.
void PrintHooksStatus(std::ostream& out, const HooksStatus& st) {
  const std::string command = Visible(st.command, true);
  if (st.installed && !st.trust.empty()) {
    const char* trust = st.trust == "trusted"     ? "trusted"
                        : st.trust == "untrusted" ? "not trusted yet"
                                                  : "trust unknown";
    out << st.agent << ": installed, running " << command << ", " << trust << '\n';
  } else if (st.installed) {
    out << st.agent << ": installed, running " << command << '\n';
  } else if (!st.command.empty()) {
    out << st.agent << ": partly installed, running " << command << "; run orvik hooks install to repair\n";
  } else {
    out << st.agent << ": not installed\n";
  }
  out << "settings: " << Visible(st.settings, true) << '\n';
}

}  // namespace

void AddHooksCommand(CommandTree& tree) {
  CLI::App* group = tree.Add(tree.root(), "hooks", "Manage the agent hooks that report agent status");
  if (!tree.Builds(group)) return;

  struct InstallFlags {
    bool yes = false;
    std::string command;
    std::vector<std::string> agents;
  };
  // The options write into this after AddHooksCommand has returned. The action holds a copy of the
  // pointer, which keeps the flags alive until it has run.
  auto in = std::make_shared<InstallFlags>();
  CLI::App* install =
      tree.Add(*group, "install", "Add Corvane's hooks to the agents' settings",
               "Add Corvane's hooks to Claude Code's settings and Codex's hooks.json. Shows each change and asks "
               "before writing; the previous file is kept as a backup next to it, and only the five newest backups "
               "are kept.");
  install->add_flag("-y,--yes", in->yes, "apply without asking");
  CLI::Option* command_opt = install->add_option(
      "--command", in->command,
      "orvik executable the hooks run (default: ~/.local/bin/orvik when it is this orvik, else ~/.orvik/bin/orvik "
      "linked to it; required on the dev channel)");
  AddAgentFlag(install, &in->agents);
  tree.SetAction(install, [in, command_opt](Invocation& inv) -> errs::Error {
    auto targets = SelectHookTargets(in->agents);
    if (!targets.ok()) return targets.error();
    // The command is settled before the first edit, so a refused one leaves every file as it was.
    auto chosen = ChooseHookCommand(command_opt->count() > 0, in->command);
    if (!chosen.ok()) return chosen.error();
    // Agents are edited one after another, and an error stops the loop without undoing earlier
    // ones: if codex fails, claude's change stays.
    for (const HookTarget* t : *targets) {
      const std::string exe = chosen->command;
      bool changed = false;
      errs::Error err = EditHookFile(
          inv, in->yes, [t, exe](std::string_view old) { return t->install(old, exe); }, chosen->link, *t, &changed);
      if (err) return err;
      // Printed only after a real write; an unchanged or declined file brings no new trust
      // question.
      if (changed && t->agent == "codex") *inv.out << kCodexTrustNotice << '\n';
    }
    return {};
  });

  struct UninstallFlags {
    bool yes = false;
    std::vector<std::string> agents;
  };
  auto un = std::make_shared<UninstallFlags>();
  CLI::App* uninstall = tree.Add(*group, "uninstall", "Remove Corvane's hooks from the agents' settings");
  uninstall->add_flag("-y,--yes", un->yes, "apply without asking");
  AddAgentFlag(uninstall, &un->agents);
  tree.SetAction(uninstall, [un](Invocation& inv) -> errs::Error {
    auto targets = SelectHookTargets(un->agents);
    if (!targets.ok()) return targets.error();
    for (const HookTarget* t : *targets) {
      bool changed = false;
      // The empty link makes LinkStep do nothing, so removing hooks leaves the link to the
      // executable alone.
      errs::Error err = EditHookFile(
          inv, un->yes, [t](std::string_view old) { return t->uninstall(old); }, "", *t, &changed);
      if (err) return err;
    }
    return {};
  });

  auto st_agents = std::make_shared<std::vector<std::string>>();
  CLI::App* status = tree.Add(*group, "status", "Show whether Corvane's hooks are installed in the agents");
  // The parser gets a raw pointer; the copy captured by the action below owns the vector.
  AddAgentFlag(status, st_agents.get());
  tree.SetAction(status, [st_agents](Invocation& inv) -> errs::Error {
    auto targets = SelectHookTargets(*st_agents);
    if (!targets.ok()) return targets.error();
    Json list = Json::Array();
    for (const HookTarget* t : *targets) {
      auto st = ReadHooksStatus(*t);
      if (!st.ok()) return st.error();
      // Text goes out agent by agent, while JSON is gathered and written at the end. An error on
      // the second agent therefore comes after the first one's text, but with no JSON at all.
      if (!inv.json) {
        PrintHooksStatus(*inv.out, *st);
        continue;
      }
      Json one = Json::Object()
                     .Add("agent", st->agent)
                     .Add("settings", st->settings)
                     .Add("installed", st->installed)
                     .Add("command", st->command);
      if (!st->trust.empty()) one.Add("trust", st->trust);
      list.Push(std::move(one));
    }
    if (!inv.json) return {};
    auto text = EncodeJson(Json::Object().Add("agents", std::move(list)), {.escape_html = true});
    if (!text.ok()) return errs::Wrap(text.error(), "encode status");
    *inv.out << *text << '\n';
    return {};
  });
}

}  // namespace corvane::cli
