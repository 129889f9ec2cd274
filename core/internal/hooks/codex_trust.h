// Codex hook trust: whether Codex trusts the managed entries of its
// hooks.json.
//
// Codex records each hook entry the user trusted in its config.toml, under
// hooks.state."<hooks.json path>:<event key>:<group>:<handler>", as
// trusted_hash = "sha256:<hex>" of the entry's canonical JSON. This
// recomputes those keys and hashes for the managed handlers and compares;
// nothing here writes Codex's files.
//
//   auto state = hooks::CodexTrustFile(hooks_path, hooks_bytes);
//   if (!state.ok()) Report("unknown", state.error());
#ifndef CORVANE_HOOKS_CODEX_TRUST_H_
#define CORVANE_HOOKS_CODEX_TRUST_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/internal/errs/result.h"

namespace corvane::hooks {

enum class TrustState {
  kUnknown = 0,    // could not be told; comes with an error
  kTrusted = 1,    // every managed handler trusted and enabled
  kUntrusted = 2,  // managed hooks missing or incomplete, or one not trusted or disabled
};

// CodexTrust with config.toml from the hook file's folder (missing counts
// as empty). Error: "read codex config: ...".
errs::Result<TrustState> CodexTrustFile(const std::string& hooks_path, std::string_view hooks);

// Errors (the state is then unknown): the hook file's load errors,
// "hooks.json entry for %s is not in the form Corvane installs", "codex
// config.toml is not valid TOML".
errs::Result<TrustState> CodexTrust(std::string_view hooks_path, std::string_view hooks, std::string_view config);

// The trusted hash Codex records for handler (an object's JSON) under
// event, or nothing when the handler has a form Codex would not hash.
std::optional<std::string> CodexHookHash(std::string_view event, std::string_view handler_json);

}  // namespace corvane::hooks

#endif  // CORVANE_HOOKS_CODEX_TRUST_H_
