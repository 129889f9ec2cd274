/*
 * Adds, removes and detects the managed handlers in the text of a hook file, and works out where
 * those files lie. Both agents share Install, Uninstall and Installed; the public functions only
 * choose the HookFile. Each of the three loads the text first, and an edit changes the decoded
 * hooks and hands them to the top-level object, which yields the new text. When there is nothing
 * to change, the input text itself is returned, not a new encoding of it.
 */
#include "core/internal/hooks/managed.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <vector>

#include "core/internal/hooks/hook_file.h"
#include "core/internal/paths/join.h"
#include "core/internal/paths/paths.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::hooks {
namespace {

constexpr std::string_view kHookTimeout = "5";

Node ManagedGroup(const HookFile& file, std::string_view quoted, std::string_view event) {
  Node handler = Node::Object({
      {"type", Node::String("command")},
      {"command", Node::String(file.Command(quoted, event))},
      {"timeout", Node::Number(std::string(kHookTimeout))},
  });
  return Node::Object({{"hooks", Node::Array({handler})}});
}

bool InstalledWith(const HookFile& file, const Node& hooks, std::string_view quoted) {
  auto managed = ManagedCommands(hooks);
  // With one entry required for each event below, equal sizes also rule out managed commands under
  // keys the agent does not list.
  if (managed.size() != file.events->size()) return false;
  for (std::string_view event : *file.events) {
    auto it = managed.find(std::string(event));
    if (it == managed.end() || it->second.size() != 1 || it->second[0] != file.Command(quoted, event)) {
      return false;
    }
  }
  return true;
}

// hooks without managed handlers, and whether any went.
bool RemoveManaged(Node& hooks) {
  // Works from handlers up to groups and then to keys, dropping a level only when the removal
  // emptied it. Groups holding [managed] and [user, managed] end as one group holding [user].
  // Values of an unexpected shape are kept as they are.
  bool removed = false;
  std::vector<Field> kept;
  for (Field& f : hooks.fields) {
    if (!f.value.IsArray()) {
      kept.push_back(std::move(f));
      continue;
    }
    // Remembers an array that was empty from the start, so that it stays; only one emptied by the
    // removal loses its key.
    bool was_empty = f.value.items.empty();
    std::vector<Node> groups;
    for (Node& group : f.value.items) {
      Node* handlers = group.IsObject() ? group.Get("hooks") : nullptr;
      if (handlers == nullptr || !handlers->IsArray()) {
        groups.push_back(std::move(group));
        continue;
      }
      std::vector<Node> rest;
      for (Node& handler : handlers->items) {
        if (!IsManaged(handler)) rest.push_back(std::move(handler));
      }
      // Nothing was managed here, but the handlers have been moved into rest and must be moved
      // back, or the group would keep only hollow nodes. Moving them out does not change the size
      // compared.
      if (rest.size() == handlers->items.size()) {
        handlers->items = std::move(rest);
        groups.push_back(std::move(group));
        continue;
      }
      removed = true;
      // A group left without handlers goes as a whole, along with its other keys.
      if (rest.empty()) continue;
      handlers->items = std::move(rest);
      groups.push_back(std::move(group));
    }
    if (groups.empty() && !was_empty) continue;
    f.value.items = std::move(groups);
    kept.push_back(std::move(f));
  }
  hooks.fields = std::move(kept);
  return removed;
}

errs::Result<std::string> Install(const HookFile& file, std::string_view text, std::string_view executable) {
  if (!executable.starts_with('/')) {
    return errs::New(fmt::format("hook command {} is not an absolute path", strfmt::Quote(executable)));
  }
  std::string source = IsBlank(text) ? std::string("{}\n") : std::string(text);
  auto loaded = Load(file, source);
  if (!loaded.ok()) return loaded.error();
  std::string quoted = ShellQuote(executable);
  // Checked before any edit, so a repeated install keeps the user's own formatting of the hooks.
  if (InstalledWith(file, loaded->hooks, quoted)) return std::string(text);
  Node hooks = std::move(loaded->hooks);
  // Clears entries for an earlier executable or for events no longer listed, so an install
  // replaces them instead of adding a second set.
  RemoveManaged(hooks);
  for (std::string_view event : *file.events) {
    Node group = ManagedGroup(file, quoted, event);
    if (Node* existing = hooks.Get(event)) {
      // Load has made sure that this value is an array. The managed group goes last, after the
      // user's groups.
      existing->items.push_back(std::move(group));
    } else {
      hooks.fields.push_back(Field{std::string(event), Node::Array({std::move(group)})});
    }
  }
  return loaded->top.Set("hooks", hooks);
}

errs::Result<std::string> Uninstall(const HookFile& file, std::string_view text) {
  if (IsBlank(text)) return std::string(text);
  auto loaded = Load(file, text);
  if (!loaded.ok()) return loaded.error();
  // Without this, a file with no managed handlers would still have its hooks written anew.
  if (!RemoveManaged(loaded->hooks)) return std::string(text);
  if (loaded->hooks.fields.empty()) return loaded->top.Remove("hooks");
  return loaded->top.Set("hooks", loaded->hooks);
}

Installation Installed(const HookFile& file, std::string_view text) {
  if (IsBlank(text)) return {};
  auto loaded = Load(file, text);
  // Text that does not load gives an empty result, so callers cannot tell it from a file without
  // entries.
  if (!loaded.ok()) return {};
  auto managed = ManagedCommands(loaded->hooks);
  std::string quoted;
  bool found = false, all = true;
  for (std::string_view event : *file.events) {
    auto it = managed.find(std::string(event));
    // Everything after the executable is fixed for the event, so cutting this ending off leaves
    // the executable in its quoted form.
    std::string suffix = fmt::format(" hook {} {}{}", file.agent, event, kManagedMarker);
    bool counts = it != managed.end() && it->second.size() == 1 && it->second[0].ends_with(suffix);
    if (counts) {
      std::string exe = it->second[0].substr(0, it->second[0].size() - suffix.size());
      // The first event with a proper entry sets the executable and the others must match it. With
      // A, A and B the result names A and is not complete.
      if (!found) {
        quoted = exe;
        found = true;
      } else if (exe != quoted) {
        counts = false;
      }
    }
    all = all && counts;
  }
  // A managed command under a key outside the agent's events, perhaps left by another install,
  // also makes the installation incomplete.
  for (const auto& [key, commands] : managed) {
    bool known = false;
    for (std::string_view event : *file.events) known = known || key == event;
    all = all && known;
  }
  Installation out;
  out.executable = ShellUnquote(quoted);
  // A command made up of the ending alone sets found with an empty executable, hence the last
  // test.
  out.complete = found && all && !out.executable.empty();
  return out;
}

// path resolved through links as far as it exists; the rest kept.
std::string ResolveExisting(const std::string& path) {
  // Cuts names off the end until realpath succeeds, then adds them back. If /a/link leads to /b
  // and x does not exist, /a/link/x/y fails twice, /a/link gives /b, and the result is /b/x/y. The
  // path must be absolute: without a slash, head would never get shorter.
  std::string head = path;
  std::vector<std::string> rest;
  for (;;) {
    char buf[PATH_MAX];
    if (realpath(head.c_str(), buf) != nullptr) {
      std::string out = buf;
      // The names were gathered from the end of the path, so they are joined in reverse.
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) out = paths::Join({out, *it});
      return out;
    }
    if (head == "/" || head.empty()) return path;
    size_t slash = head.find_last_of('/');
    rest.push_back(head.substr(slash + 1));
    // Cutting a name directly under the root must leave "/", not an empty string.
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

errs::Result<std::string> Home() {
  auto home = paths::HomeDir();
  if (!home.ok()) return errs::Errorf("resolve home directory: {}", home.error());
  return home;
}

}  // namespace

errs::Result<std::string> InstallClaude(std::string_view text, std::string_view executable) {
  return Install(ClaudeSettingsFile(), text, executable);
}
errs::Result<std::string> InstallCodex(std::string_view text, std::string_view executable) {
  return Install(CodexHooksFile(), text, executable);
}
errs::Result<std::string> UninstallClaude(std::string_view text) { return Uninstall(ClaudeSettingsFile(), text); }
errs::Result<std::string> UninstallCodex(std::string_view text) { return Uninstall(CodexHooksFile(), text); }
Installation ClaudeInstalled(std::string_view text) { return Installed(ClaudeSettingsFile(), text); }
Installation CodexInstalled(std::string_view text) { return Installed(CodexHooksFile(), text); }

errs::Result<std::string> ClaudeSettingsPath() {
  // A variable that is set but empty counts as unset. A relative folder is not made absolute here,
  // unlike in CodexHome.
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir != nullptr && dir[0] != '\0') {
    return paths::Join({dir, "settings.json"});
  }
  auto home = Home();
  if (!home.ok()) return home.error();
  return paths::Join({*home, ".claude", "settings.json"});
}

errs::Result<std::string> CodexHome() {
  if (const char* dir = std::getenv("CODEX_HOME"); dir != nullptr && dir[0] != '\0') {
    std::string path = dir;
    if (path[0] != '/') {
      char cwd[PATH_MAX];
      // Without a working directory the relative path is returned as given, neither resolved nor
      // reported as an error.
      if (getcwd(cwd, sizeof cwd) == nullptr) return path;
      path = paths::Join({cwd, path});
    }
    // The path is absolute by now, as ResolveExisting requires.
    return ResolveExisting(paths::Clean(path));
  }
  auto home = Home();
  if (!home.ok()) return home.error();
  return paths::Join({*home, ".codex"});
}

errs::Result<std::string> CodexHooksPath() {
  auto home = CodexHome();
  if (!home.ok()) return home.error();
  return paths::Join({*home, "hooks.json"});
}

}  // namespace corvane::hooks
