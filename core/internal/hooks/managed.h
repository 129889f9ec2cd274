// Managed hook entries: the system's own handlers in Claude Code's
// settings.json and Codex's hooks.json.
//
// Every event of the agent gets one group whose single handler runs
// `<executable> hook <agent> <event> # corvane-managed` with a timeout of 5
// seconds. The marker alone tells managed handlers from the user's, so an
// install or uninstall rewrites only the value of the top-level "hooks" and
// leaves every other byte of the file. These are pure byte transformations;
// reading, showing the diff and writing is SettingsEdit's.
//
//   auto next = hooks::InstallClaude(old_bytes, "/home/u/.local/bin/orvik");
//   auto state = hooks::ClaudeInstalled(next_bytes);   // {executable, complete}
#ifndef CORVANE_HOOKS_MANAGED_H_
#define CORVANE_HOOKS_MANAGED_H_

#include <string>
#include <string_view>

#include "core/internal/errs/result.h"

namespace corvane::hooks {

// The file with the managed entries for executable (an absolute path) in
// place of any earlier ones; the bytes unchanged when they are already
// exactly so. A blank file is taken as "{}\n". Errors: "hook command %q is
// not an absolute path", "hooks.json has an unknown key %q" (Codex allows
// only "description" and "hooks"), the file's shape errors ("settings hooks
// are not a JSON object", ...), and those of the JSON editor ("settings are
// not valid JSON", "settings have more than one %q key", ...).
errs::Result<std::string> InstallClaude(std::string_view text, std::string_view executable);
errs::Result<std::string> InstallCodex(std::string_view text, std::string_view executable);

// The file without managed handlers; "hooks" goes when nothing else is
// left in it. Unchanged bytes when there was nothing to remove.
errs::Result<std::string> UninstallClaude(std::string_view text);
errs::Result<std::string> UninstallCodex(std::string_view text);

struct Installation {
  std::string executable;  // what the managed entries run, unquoted; may be empty
  bool complete = false;   // every event has exactly its entry, all with one executable
};

// Never fails: a file that is not a hook file counts as not installed. An
// executable with complete false is a partial installation.
Installation ClaudeInstalled(std::string_view text);
Installation CodexInstalled(std::string_view text);

// $CLAUDE_CONFIG_DIR/settings.json, else ~/.claude/settings.json.
errs::Result<std::string> ClaudeSettingsPath();
// $CODEX_HOME made absolute and resolved through links as far as it
// exists, else ~/.codex (not resolved). Error: "resolve home directory: ...".
errs::Result<std::string> CodexHome();
// hooks.json in CodexHome.
errs::Result<std::string> CodexHooksPath();

}  // namespace corvane::hooks

#endif  // CORVANE_HOOKS_MANAGED_H_
