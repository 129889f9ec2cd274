// Internal to package hooks: one agent's hook file (Claude Code's
// settings.json, Codex's hooks.json) as the managed entries see it.
//
// A hook file is an object whose "hooks" maps event names to arrays of
// groups; a group's "hooks" holds handlers. The system's own handlers are
// those whose first "command" ends with kManagedMarker.
#ifndef CORVANE_HOOKS_HOOK_FILE_H_
#define CORVANE_HOOKS_HOOK_FILE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/errs/result.h"
#include "core/internal/hooks/ordered_json.h"

namespace corvane::hooks {

inline constexpr std::string_view kManagedMarker = " # corvane-managed";

struct HookFile {
  std::string_view agent;
  const std::vector<std::string_view>* events;
  std::string_view name;                 // in messages
  std::vector<std::string_view> top_keys;  // empty: any key allowed

  // The managed command of an event: the quoted executable, " hook ",
  // the agent, the event and the marker.
  std::string Command(std::string_view quoted, std::string_view event) const;
};

const HookFile& ClaudeSettingsFile();
const HookFile& CodexHooksFile();

struct LoadedHooks {
  TopObject top;
  Node hooks;  // an object; empty when the file has no "hooks"
};

// Indexes the file and decodes its "hooks". Errors: those of ParseTop,
// "%s has an unknown key %q", "read %s hooks: ...", "%s hooks are not a
// JSON object", "%s hooks have more than one %q key", "%s hooks for %s are
// not a JSON array".
errs::Result<LoadedHooks> Load(const HookFile& file, std::string_view text);

// Whether handler is an object whose first "command" is a string ending
// with the marker.
bool IsManaged(const Node& handler);

// Every key's managed commands, in file order.
std::map<std::string, std::vector<std::string>> ManagedCommands(const Node& hooks);

// Whether text holds only white space (Unicode spaces included).
bool IsBlank(std::string_view text);

// s unchanged when it is made only of letters, digits and "_-./+@:%,=";
// otherwise in single quotes with each ' written as '\''.
std::string ShellQuote(std::string_view s);
std::string ShellUnquote(std::string_view s);

}  // namespace corvane::hooks

#endif  // CORVANE_HOOKS_HOOK_FILE_H_
