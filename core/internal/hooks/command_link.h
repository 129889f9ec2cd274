// The hook command's path: the executable that the managed entries run,
// by a path that stays valid across upgrades.
//
// When ~/.local/bin/orvik already leads to the running executable, that is
// the command. Otherwise the command is <root>/bin/orvik, a symbolic link
// to the running executable, made or replaced atomically by LinkExecutable
// right before the settings are written.
//
//   auto cmd = hooks::DefaultCommand(self_exe, home, paths.Root);
//   if (!cmd->link.empty()) prepare = [&] { return hooks::LinkExecutable(cmd->link, self_exe); };
#ifndef CORVANE_HOOKS_COMMAND_LINK_H_
#define CORVANE_HOOKS_COMMAND_LINK_H_

#include <string>

#include "core/internal/errs/result.h"

namespace corvane::hooks {

struct HookCommand {
  std::string command;  // the path written into the hook entries
  std::string link;     // the link to create; empty when none is needed
};

// executable must be resolved through links already. Errors: "check %s:
// ...", "%s exists and is not a symlink; remove it or pass --command".
errs::Result<HookCommand> DefaultCommand(const std::string& executable, const std::string& home,
                                         const std::string& root);

// Points link at executable through a temporary link renamed over it, so
// an earlier link is replaced atomically; the folder is made 0700 when
// missing. Errors: those of DefaultCommand's check, "link orvik: ...".
errs::Error LinkExecutable(const std::string& link, const std::string& executable);

}  // namespace corvane::hooks

#endif  // CORVANE_HOOKS_COMMAND_LINK_H_
