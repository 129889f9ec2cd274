/*
 * Reads an agent's hook file into a form that the install and uninstall code can edit, and
 * recognises the managed handlers in it. Load checks the shape first, so later code can count on
 * every known event being absent or an array. IsManaged decides ownership by the command's ending
 * alone, and ManagedCommands gathers what it accepts. The quoting helpers turn an executable path
 * into a shell word and back.
 */
#include "core/internal/hooks/hook_file.h"

#include <fmt/format.h>

#include <set>

#include "core/internal/hooks/event.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/strfmt/utf8.h"

namespace corvane::hooks {

std::string HookFile::Command(std::string_view quoted, std::string_view event) const {
  // The marker starts with a space and a #, so a shell takes it as a comment and the executable
  // never sees it as an argument.
  return fmt::format("{} hook {} {}{}", quoted, agent, event, kManagedMarker);
}

const HookFile& ClaudeSettingsFile() {
  static const HookFile file{"claude", &ClaudeEvents(), "settings", {}};
  return file;
}

const HookFile& CodexHooksFile() {
  static const HookFile file{"codex", &CodexEvents(), "hooks.json", {"description", "hooks"}};
  return file;
}

errs::Result<LoadedHooks> Load(const HookFile& file, std::string_view text) {
  auto top = ParseTop(text);
  if (!top.ok()) return top.error();
  if (!file.top_keys.empty()) {
    for (const Member& m : top->members()) {
      bool allowed = false;
      for (std::string_view k : file.top_keys) allowed = allowed || k == m.key;
      if (!allowed) return errs::New(fmt::format("{} has an unknown key {}", file.name, strfmt::Quote(m.key)));
    }
  }
  auto at = top->Find("hooks");
  if (!at.ok()) return at.error();
  // top moves into out before the member is looked up, so m refers to the object that is returned.
  // The position in at is an index and outlives the move.
  LoadedHooks out{std::move(*top), Node::Object({})};
  if (*at < 0) return out;
  const Member& m = out.top.members()[static_cast<size_t>(*at)];
  auto hooks = DecodeOrdered(out.top.src().substr(m.val_start, m.val_end - m.val_start));
  if (!hooks.ok()) return errs::Errorf("read {} hooks: {}", file.name, hooks.error());
  if (!hooks->IsObject()) return errs::New(fmt::format("{} hooks are not a JSON object", file.name));
  std::set<std::string_view> seen;
  for (const Field& f : hooks->fields) {
    // A lookup by key yields a single field, so a second one with the same key would escape the
    // array check below.
    if (!seen.insert(f.key).second) {
      return errs::New(fmt::format("{} hooks have more than one {} key", file.name, strfmt::Quote(f.key)));
    }
  }
  // Only the agent's own events are checked. Other keys may hold any value, which is why code that
  // walks all fields tests IsArray again.
  for (std::string_view event : *file.events) {
    const Node* value = hooks->Get(event);
    if (value != nullptr && !value->IsArray()) {
      return errs::New(fmt::format("{} hooks for {} are not a JSON array", file.name, event));
    }
  }
  out.hooks = std::move(*hooks);
  return out;
}

bool IsManaged(const Node& handler) {
  if (!handler.IsObject()) return false;
  const Node* command = handler.Get("command");
  return command != nullptr && command->IsString() && command->text.ends_with(kManagedMarker);
}

std::map<std::string, std::vector<std::string>> ManagedCommands(const Node& hooks) {
  std::map<std::string, std::vector<std::string>> out;
  for (const Field& f : hooks.fields) {
    if (!f.value.IsArray()) continue;
    for (const Node& group : f.value.items) {
      if (!group.IsObject()) continue;
      const Node* handlers = group.Get("hooks");
      if (handlers == nullptr || !handlers->IsArray()) continue;
      for (const Node& handler : handlers->items) {
        // A key enters the map only with its first managed command, so the map's size is the
        // number of keys that have one.
        if (IsManaged(handler)) out[f.key].push_back(handler.Get("command")->text);
      }
    }
  }
  return out;
}

bool IsBlank(std::string_view text) {
  while (!text.empty()) {
    // Works on decoded characters, not bytes, because spaces such as U+00A0 take more than one
    // byte in UTF-8. Empty text counts as blank.
    strfmt::DecodedRune r = strfmt::DecodeRune(text);
    char32_t c = r.rune;
    bool space = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                 (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
                 c == 0x3000;
    if (!space) return false;
    text.remove_prefix(r.width);
  }
  return true;
}

std::string ShellQuote(std::string_view s) {
  static constexpr std::string_view kSafe = "_-./+@:%,=";
  // An empty string must be quoted, or the word would vanish from the command line.
  bool plain = !s.empty();
  for (char c : s) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kSafe.find(c) == std::string_view::npos) plain = false;
  }
  if (plain) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string ShellUnquote(std::string_view s) {
  if (s.size() < 2 || s.front() != '\'' || s.back() != '\'') return std::string(s);
  std::string_view inner = s.substr(1, s.size() - 2);
  std::string out;
  while (!inner.empty()) {
    // Undoes the four-character form before copying single characters, so 'it'\''s' gives it's.
    // Text without a quote at both ends has already been returned as it was.
    if (inner.starts_with("'\\''")) {
      out += '\'';
      inner.remove_prefix(4);
    } else {
      out += inner.front();
      inner.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace corvane::hooks
