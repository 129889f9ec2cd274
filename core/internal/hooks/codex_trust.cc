/*
 * Works in two passes. The first walks the hook file and collects, for each managed handler, the
 * config key and hash that Codex would have recorded; the second looks these up in the parsed
 * config.toml and stops at the first that fails. HookHash rebuilds the canonical JSON from the
 * decoded fields, so spacing and key order in the hook file do not affect the result.
 * CodexTrustFile only finds the config text and hands over to CodexTrust.
 */
#include "core/internal/hooks/codex_trust.h"


#include <charconv>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "core/internal/config/toml_decode.h"
#include "core/internal/digest/digest.h"
#include "core/internal/hooks/event.h"
#include "core/internal/hooks/hook_file.h"
#include "core/internal/hooks/managed.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/file.h"

namespace corvane::hooks {
namespace {

// Takes only the five keys handled below, each with its expected kind. A key that was skipped
// instead would be missing from the hashed text, and the hash would describe a different entry.
std::optional<std::string> HookHash(std::string_view event, const Node& handler) {
  std::string_view key = CodexEventKey(event);
  if (key.empty() || !handler.IsObject()) return std::nullopt;
  bool has_type = false, async = false;
  std::string command;
  std::optional<uint64_t> timeout;
  std::optional<std::string> status;
  for (const Field& f : handler.fields) {
    const Node& v = f.value;
    if (f.key == "type") {
      if (!v.IsString() || v.text != "command") return std::nullopt;
      has_type = true;
    } else if (f.key == "async") {
      if (v.kind != Node::Kind::kBool) return std::nullopt;
      async = v.boolean;
    } else if (f.key == "command") {
      if (!v.IsString()) return std::nullopt;
      command = v.text;
    } else if (f.key == "timeout") {
      // Null counts as absent, here and for statusMessage.
      if (v.kind == Node::Kind::kNull) continue;
      if (v.kind != Node::Kind::kNumber) return std::nullopt;
      uint64_t n = 0;
      // The whole number text must be digits that fit 64 bits: 5.0 stops at the dot and -1 at the
      // sign, so both are refused.
      auto [ptr, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
      if (ec != std::errc() || ptr != v.text.data() + v.text.size()) return std::nullopt;
      timeout = n;
    } else if (f.key == "statusMessage") {
      if (v.kind == Node::Kind::kNull) continue;
      if (!v.IsString()) return std::nullopt;
      status = v.text;
    } else {
      return std::nullopt;
    }
  }
  if (!has_type || command.empty()) return std::nullopt;
  // The effective timeout is hashed, not the written one: 9 becomes 3 for SessionEnd, a missing
  // one becomes 600 for Stop, and 0 becomes 1 for either.
  uint64_t effective;
  if (event == "SessionEnd" || event == "Interrupt") {
    effective = !timeout ? 1 : *timeout == 0 ? 1 : std::min<uint64_t>(*timeout, 3);
  } else {
    effective = !timeout ? 600 : *timeout == 0 ? 1 : *timeout;
  }
  // Keys are written in alphabetical order without spaces; any change to this text changes the
  // hash. PreToolUse with only the command c gives
  // {"event_name":"pre_tool_use","hooks":[{"async":false,"command":"c","timeout":600,"type":"command"}]}.
  std::string canonical = "{\"event_name\":";
  WriteString(canonical, key, true);
  canonical += fmt::format(",\"hooks\":[{{\"async\":{},\"command\":", async ? "true" : "false");
  WriteString(canonical, command, true);
  if (status) {
    canonical += ",\"statusMessage\":";
    WriteString(canonical, *status, true);
  }
  canonical += fmt::format(",\"timeout\":{},\"type\":\"command\"}}]}}", effective);
  return "sha256:" + digest::Sha256Hex(canonical);
}

// A group with no keys but "hooks" and a null "matcher".
bool PlainGroup(const Node& group) {
  // HookHash sees only the handler, so whatever else the group holds would go unnoticed in the
  // hash.
  for (const Field& f : group.fields) {
    if (f.key == "hooks") continue;
    if (f.key == "matcher" && f.value.kind == Node::Kind::kNull) continue;
    return false;
  }
  return true;
}

struct Expectation {
  std::string key, hash;
};

}  // namespace

std::optional<std::string> CodexHookHash(std::string_view event, std::string_view handler_json) {
  auto node = DecodeOrdered(handler_json);
  if (!node.ok()) return std::nullopt;
  return HookHash(event, *node);
}

errs::Result<TrustState> CodexTrust(std::string_view hooks_path, std::string_view hooks, std::string_view config) {
  if (IsBlank(hooks)) return TrustState::kUntrusted;
  auto loaded = Load(CodexHooksFile(), hooks);
  if (!loaded.ok()) return loaded.error();
  // Needed before the comparison: a missing handler adds no expectation, and an empty list would
  // pass as trusted.
  if (!CodexInstalled(hooks).complete) return TrustState::kUntrusted;

  std::vector<Expectation> expected;
  for (const Field& f : loaded->hooks.fields) {
    std::string_view key = CodexEventKey(f.key);
    if (key.empty() || !f.value.IsArray()) continue;
    // g and h count user entries and skipped ones too, because the key holds positions in the full
    // arrays.
    for (size_t g = 0; g < f.value.items.size(); g++) {
      const Node& group = f.value.items[g];
      const Node* handlers = group.IsObject() ? group.Get("hooks") : nullptr;
      if (handlers == nullptr || !handlers->IsArray()) continue;
      for (size_t h = 0; h < handlers->items.size(); h++) {
        if (!IsManaged(handlers->items[h])) continue;
        auto hash = HookHash(f.key, handlers->items[h]);
        if (!hash || !PlainGroup(group)) {
          return errs::New(fmt::format("hooks.json entry for {} is not in the form Corvane installs", f.key));
        }
        expected.push_back({fmt::format("{}:{}:{}:{}", hooks_path, key, g, h), *hash});
      }
    }
  }

  auto doc = config::ParseToml(config);
  if (!doc.ok()) return errs::New("codex config.toml is not valid TOML");
  // Stays null when hooks or state is missing or not a table. It points into doc, which must
  // outlive the loop below.
  const toml::table* state = nullptr;
  if (const toml::table* hooks_table = doc->get_as<toml::table>("hooks")) {
    state = hooks_table->get_as<toml::table>("state");
  }
  for (const Expectation& e : expected) {
    // The key is looked up whole, so the dots and slashes of the path do not split it.
    const toml::table* record = state ? state->get_as<toml::table>(e.key) : nullptr;
    if (record == nullptr) return TrustState::kUntrusted;
    const toml::value<std::string>* hash = record->get_as<std::string>("trusted_hash");
    if (hash == nullptr || hash->get() != e.hash) return TrustState::kUntrusted;
    // Only a boolean false disables; a missing or non-boolean value leaves the entry enabled.
    const toml::value<bool>* enabled = record->get_as<bool>("enabled");
    if (enabled != nullptr && !enabled->get()) return TrustState::kUntrusted;
  }
  return TrustState::kTrusted;
}

errs::Result<TrustState> CodexTrustFile(const std::string& hooks_path, std::string_view hooks) {
  size_t slash = hooks_path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : hooks_path.substr(0, slash);
  auto config = sys::ReadFile(dir + "/config.toml");
  std::string text;
  // A missing file leaves text empty, which ends as untrusted; other read failures leave the state
  // untold.
  if (config.ok()) {
    text = std::move(*config);
  } else if (!errs::Is(config.error(), sys::ErrNotExist)) {
    return errs::Errorf("read codex config: {}", config.error());
  }
  return CodexTrust(hooks_path, hooks, text);
}

}  // namespace corvane::hooks
