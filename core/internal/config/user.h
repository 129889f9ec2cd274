// User: the user configuration, config.toml in the configuration folder.
//
// The file is only read, never written. Decoding is strict: a key the
// record below does not know is an error naming its dotted path. What the
// file gives replaces the default; what it leaves out keeps it, down to the
// fields of a built-in agent.
//
//   auto user = config::LoadUser(paths.Config, paths.Worktrees);
//   if (!user.ok()) return user.error();   // the daemon does not start
//   user->IdleTimeout;
#ifndef CORVANE_CONFIG_USER_H_
#define CORVANE_CONFIG_USER_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/config/port_range.h"
#include "core/internal/errs/result.h"

namespace corvane::config {

// How the session supervisor starts one agent. "{session_id}" and
// "{prompt}" are placeholder elements it replaces.
struct Agent {
  std::vector<std::string> Command;        // "command"; must not be empty
  std::vector<std::string> Resume;         // "resume"
  std::vector<std::string> SessionIDArgs;  // "session_id_args"; {session_id} once, if any
  std::vector<std::string> PromptArgs;     // "prompt_args"; {prompt} once, if any

  friend bool operator==(const Agent&, const Agent&) = default;
};

// Price overrides for one model, in dollars. An absent field keeps the
// price table's value.
struct ModelPrice {
  std::optional<double> Input;         // "input"
  std::optional<double> Output;        // "output"
  std::optional<double> CacheRead;     // "cache_read"
  std::optional<double> CacheWrite5m;  // "cache_write_5m"
  std::optional<double> CacheWrite1h;  // "cache_write_1h"
  std::optional<double> Fast;          // "fast"
  std::optional<double> WebSearch;     // "web_search"

  // The first present field, in the order above, that is NaN, infinite or
  // negative: "input -1: must be a finite number, not negative".
  errs::Error Check() const;
};

struct Pricing {
  std::optional<bool> AutoUpdate;            // "auto_update"; absent: unset
  std::map<std::string, ModelPrice> Models;  // "models", by model name
};

// The subscription plan of one agent.
struct Plan {
  std::string Name;             // "name"
  std::optional<double> Price;  // "price", in dollars

  // At most 64 characters and no control character in the name; a price
  // from 0 to 100000 with at most two decimals.
  errs::Error Check() const;
};

struct User {
  std::string WorktreeRoot;                                // "worktree_root"
  std::string BranchPrefix = "orvik";                      // "branch_prefix"
  config::PortRange PortRange{47000, 47999};               // "port_range", as "first-last"
  clock::Duration IdleTimeout = std::chrono::minutes(10);  // "idle_timeout", as "10m"
  int64_t ScrollbackBytes = 10000000;                      // "scrollback_bytes"
  std::string DetachKey = "ctrl-space";                    // "detach_key": "ctrl-space" or "none"
  bool FetchOnCreate = false;                              // "fetch_on_create"
  bool ShellIntegration = true;                            // "shell_integration"
  bool Notifications = true;                               // "notifications"
  std::map<std::string, Agent> Agents;                     // "agents", by agent name
  config::Pricing Pricing;                                 // "pricing"
  std::map<std::string, Plan> Plans;                       // "plans": claude, codex
};

// The name of the file in the configuration folder.
inline constexpr char kUserFile[] = "config.toml";

// The agents present before any file is read: "claude" and "codex".
std::map<std::string, Agent> BuiltinAgents();

// The defaults, with worktrees as the worktree root.
User DefaultUser(const std::string& worktrees);

// Reads <config_dir>/config.toml over DefaultUser(worktrees) and checks it.
// A missing file gives the defaults. Every error names the file; an invalid
// file fails as a whole. Only a regular file of at most 1048576 bytes is
// read (a link to one is followed), and the open never waits:
//   read <file>: not a regular file
//   read <file>: exceeds 1048576 bytes
//   parse <file>: line 3, column 7: nested deeper than 64 levels
errs::Result<User> LoadUser(const std::string& config_dir, const std::string& worktrees);

// The dotted path of every key in <config_dir>/config.toml, tables and
// inline tables descended into, arrays not: a table plans.claude holding
// name gives "plans", "plans.claude" and "plans.claude.name". No schema is
// applied. A missing file gives the empty set. Read as LoadUser reads.
errs::Result<std::set<std::string>> LoadUserKeys(const std::string& config_dir);

}  // namespace corvane::config

#endif  // CORVANE_CONFIG_USER_H_
