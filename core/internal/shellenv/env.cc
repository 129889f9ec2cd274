/*
 * Builds and edits the lists of KEY=VALUE entries that new processes get. Build passes the base
 * through Sanitize, appends the terminal and ORVIK_ variables, then the extra ones, and finishes
 * with EnsureUTF8. Sanitize, Build and EnsureUTF8 return new lists, while SetEnv edits the
 * caller's. Lookup takes the last entry with a key, so for it an appended entry overrides an
 * earlier one.
 */
#include "core/internal/shellenv/env.h"
#include "core/internal/strfmt/ascii.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace corvane::shellenv {

namespace {

// Left behind by terminals, multiplexers and agents; never wanted in a
// session that runs inside our own terminal.
constexpr std::array<std::string_view, 26> kDroppedKeys = {
    "_",
    "PWD",
    "OLDPWD",
    "SHLVL",
    "TERM",
    "TERMINFO",
    "COLORTERM",
    "TERM_PROGRAM",
    "TERM_PROGRAM_VERSION",
    "STY",
    "TMUX",
    "TMUX_PANE",
    "ZELLIJ",
    "ZMX_SESSION",
    "ITERM_SESSION_ID",
    "CLAUDECODE",
    "CLAUDE_PID",
    "CLAUDE_CODE_ENTRYPOINT",
    "CLAUDE_CODE_EXECPATH",
    "CLAUDE_CODE_SSE_PORT",
    "CLAUDE_CODE_SESSION_ID",
    "CLAUDE_CODE_CHILD_SESSION",
    "CLAUDE_CODE_MESSAGING_TOKEN",
    "CLAUDE_CODE_MESSAGING_SOCKET",
    "CLAUDE_CODE_SESSION_ATTENDED",
    "CLAUDE_CODE_BRIDGE_SESSION_ID",
};

constexpr std::array<std::string_view, 6> kDroppedPrefixes = {
    "GHOSTTY_", "ORVIK_", "ZELLIJ_", "CLAUDE_PLUGIN_", "CODEX_COMPANION_", "SUPACODE_",
};

// XDG_DATA_HOME and XDG_CONFIG_HOME choose the daemon's data and config
// folders, so a daemon started with this environment finds the same ones.
constexpr std::array<std::string_view, 9> kBaseKeys = {
    "HOME",           "USER",           "LOGNAME",         "SHELL",         "TMPDIR",
    "XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
};

bool NamesUTF8(std::string_view text) {
  std::string value = strfmt::Lower(text);
  return value.find("utf-8") != std::string::npos || value.find("utf8") != std::string::npos;
}

// Whether entry is KEY=... for this key.
bool HasKey(std::string_view entry, std::string_view key) {
  // The size check comes first because it keeps entry[key.size()] in range. For the key "PATH",
  // "PATH=x" matches and "PATHEXT=x" does not, as its fifth character is 'E'.
  return entry.size() > key.size() && entry[key.size()] == '=' && entry.starts_with(key);
}

std::string Entry(std::string_view key, std::string_view value) {
  std::string entry;
  entry.reserve(key.size() + 1 + value.size());
  entry.append(key).append("=").append(value);
  return entry;
}

}  // namespace

std::string_view KeyOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool DropKey(std::string_view entry) {
  size_t eq = entry.find('=');
  if (eq == std::string_view::npos || eq == 0) return true;
  std::string_view key = entry.substr(0, eq);
  if (std::find(kDroppedKeys.begin(), kDroppedKeys.end(), key) != kDroppedKeys.end()) return true;
  return std::any_of(kDroppedPrefixes.begin(), kDroppedPrefixes.end(),
                     [key](std::string_view prefix) { return key.starts_with(prefix); });
}

Env BaseEnv() {
  Env env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
  for (std::string_view key : kBaseKeys) {
    // getenv needs a closing zero byte, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(key).c_str());
    if (value != nullptr && *value != '\0') env.push_back(Entry(key, value));
  }
  return env;
}

Env Sanitize(const Env& env) {
  Env out;
  out.reserve(env.size());
  for (const std::string& entry : env) {
    if (!DropKey(entry)) out.push_back(entry);
  }
  return out;
}

Env Build(const Env& base, const std::map<std::string, std::string>& extra, const Vars& vars) {
  // Dropping inherited TERM, TERMINFO and ORVIK_ entries first means that those appended below
  // have no stale twin from the base.
  Env env = Sanitize(base);
  std::string_view term = "xterm-256color";
  if (!vars.terminfo.empty()) {
    env.push_back(Entry("TERMINFO", vars.terminfo));
    term = "xterm-ghostty";
  }
  env.push_back(Entry("TERM", term));
  env.push_back("COLORTERM=truecolor");
  env.push_back("TERM_PROGRAM=ghostty");
  env.push_back(Entry("ORVIK_SESSION", vars.session));
  env.push_back(Entry("ORVIK_WORKSPACE", vars.workspace));
  env.push_back(Entry("ORVIK_PROJECT", vars.project));
  env.push_back(Entry("ORVIK_SOCKET", vars.socket));
  env.push_back(Entry("ORVIK_WORKSPACE_PATH", vars.workspace_path));
  env.push_back(Entry("ORVIK_PROJECT_PATH", vars.project_path));
  env.push_back(Entry("ORVIK_BRANCH", vars.branch));
  if (!vars.channel.empty()) env.push_back(Entry("ORVIK_CHANNEL", vars.channel));
  // std::map iterates in ascending byte order already.
  for (const auto& [key, value] : extra) {
    // An extra key "A=B" with the value "c" would read back as A with the value "B=c". Other names
    // set above, such as TERM, are not refused: the extra entry follows the built one, and Lookup
    // finds the later.
    if (key.empty() || key.starts_with("ORVIK_") || key.find('=') != std::string::npos) continue;
    env.push_back(Entry(key, value));
  }
  // Done last so that a locale among the extra variables is taken into account.
  return EnsureUTF8(env);
}

Env EnsureUTF8(const Env& env) {
  std::string effective = Lookup(env, "LC_ALL").value_or("");
  if (effective.empty()) effective = Lookup(env, "LC_CTYPE").value_or("");
  if (effective.empty()) effective = Lookup(env, "LANG").value_or("");
  if (NamesUTF8(effective)) return env;

  // LC_ALL outranks LC_CTYPE, so an old LC_ALL=C left in place would cancel the new LC_CTYPE. With
  // LC_ALL=C and LANG=de_DE.UTF-8 the effective value is "C"; the result keeps LANG and then holds
  // both other variables as en_US.UTF-8.
  bool had_lc_all = Lookup(env, "LC_ALL").has_value();
  Env out;
  out.reserve(env.size() + 2);
  for (const std::string& entry : env) {
    if (!HasKey(entry, "LC_CTYPE") && !HasKey(entry, "LC_ALL")) out.push_back(entry);
  }
  out.push_back("LC_CTYPE=en_US.UTF-8");
  if (had_lc_all) out.push_back("LC_ALL=en_US.UTF-8");
  return out;
}

std::optional<std::string> Lookup(const Env& env, std::string_view key) {
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    // The value may itself hold '=': for the key A, "A=b=c" gives "b=c".
    if (HasKey(*it, key)) return it->substr(key.size() + 1);
  }
  return std::nullopt;
}

void SetEnv(Env* env, std::string_view key, std::string_view value) {
  // key and value must not point into *env, since erasing can destroy or move those entries before
  // the new one is built. A key that was already present moves to the end of the list.
  std::erase_if(*env, [key](const std::string& entry) { return HasKey(entry, key); });
  env->push_back(Entry(key, value));
}

}  // namespace corvane::shellenv
