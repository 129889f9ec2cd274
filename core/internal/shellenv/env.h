// The environment in which session commands and workspace scripts run.
//
// A session's environment is built in layers, each overriding the one
// before: the login shell's captured environment passed through Sanitize
// (capture.h), then Build with the session's identity, then the request's
// own variables, then shell integration (integrate.h).
//
//   Env env = Build(Sanitize(captured), {}, Vars{.session = id, ...});
//
// An Env is a list of KEY=VALUE entries in the order a new process gets
// them; the key is the text before the first '='. No function here changes
// a list it is given.
#ifndef CORVANE_SHELLENV_ENV_H_
#define CORVANE_SHELLENV_ENV_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shellenv {

using Env = std::vector<std::string>;

// The identity of one session or script. Every field may be empty.
struct Vars {
  std::string session{};        // ORVIK_SESSION
  std::string workspace{};      // ORVIK_WORKSPACE
  std::string project{};        // ORVIK_PROJECT
  std::string socket{};         // ORVIK_SOCKET: the daemon's orvikd.sock
  std::string terminfo{};       // TERMINFO: the installed terminfo tree, empty when none
  std::string channel{};        // ORVIK_CHANNEL: "stable" or "dev"
  std::string workspace_path{}; // ORVIK_WORKSPACE_PATH
  std::string project_path{};   // ORVIK_PROJECT_PATH
  std::string branch{};         // ORVIK_BRANCH
};

// "PATH=/usr/bin:/bin:/usr/sbin:/sbin", then HOME, USER, LOGNAME, SHELL,
// TMPDIR, XDG_RUNTIME_DIR, XDG_STATE_HOME, XDG_CONFIG_HOME and
// XDG_DATA_HOME from this process's environment, in that order, each only
// when not empty. For runs that must not inherit anything else, such as the
// detached daemon, which must still find the same data and config folders.
Env BaseEnv();

// The entries that DropKey keeps, in their order: what an enclosing
// terminal, multiplexer or agent left behind is removed.
Env Sanitize(const Env& env);

// The environment of a session or script: Sanitize(base), then TERMINFO
// (when vars.terminfo is set), TERM ("xterm-ghostty" with a terminfo tree,
// else "xterm-256color"), COLORTERM, TERM_PROGRAM, the ORVIK_ variables of
// vars (ORVIK_CHANNEL only when set), then the extra variables in key order
// (keys that are empty, begin with "ORVIK_" or hold '=' are ignored), then
// a UTF-8 character locale when the effective one is not (EnsureUTF8).
Env Build(const Env& base, const std::map<std::string, std::string>& extra, const Vars& vars);

// Whether Sanitize drops the entry: no '=' or an empty key; one of the keys
// of terminals, multiplexers and agents (TERM, TMUX, CLAUDECODE, ...); or a
// key beginning with GHOSTTY_, ORVIK_, ZELLIJ_, CLAUDE_PLUGIN_,
// CODEX_COMPANION_ or SUPACODE_.
bool DropKey(std::string_view entry);

// Leaves env as it is when the effective character locale names UTF-8 (in
// any letter case, "utf-8" or "utf8"): the last LC_ALL entry's value when
// not empty, else the last LC_CTYPE entry's when not empty, else the last
// LANG entry's. Otherwise replaces LC_CTYPE with en_US.UTF-8, and LC_ALL too
// when env has one (even an empty one). LANG is never changed.
Env EnsureUTF8(const Env& env);

// The value of the last entry with this key.
std::optional<std::string> Lookup(const Env& env, std::string_view key);

// Removes every entry with this key from *env and appends KEY=VALUE.
void SetEnv(Env* env, std::string_view key, std::string_view value);

// The key of an entry: the text before the first '=' (all of it when none).
std::string_view KeyOf(std::string_view entry);

}  // namespace corvane::shellenv

#endif  // CORVANE_SHELLENV_ENV_H_
