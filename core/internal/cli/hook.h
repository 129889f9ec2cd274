// The hook forwarder: `orvik hook <agent> <event>`, which the coding agents
// run on every hook.
//
// It turns the payload on standard input into one hook event and hands it
// to the daemon within 50 ms, or queues it in the hook fallback file within
// 50 ms more. It sits on the road of every agent status change, so it never
// starts the daemon, prints nothing and always ends with status 0. The
// program's entry calls it before the command tree is built: no flag of it
// is parsed.
//
//   if (args[0] == "hook") Exit(RunHook(args, STDIN_FILENO));
#ifndef CORVANE_CLI_HOOK_H_
#define CORVANE_CLI_HOOK_H_

#include <chrono>
#include <string>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"
#include "core/internal/hooks/event.h"
#include "core/internal/paths/paths.h"

namespace corvane::cli {

// The limit for the daemon, and again for the fallback file.
inline constexpr std::chrono::milliseconds kHookLimit{50};

// Forwards one hook; args are the words after the program's name, starting
// with "hook". Nothing is read from in unless ORVIK_SESSION is set, there
// are exactly two words after "hook" and the first is "claude" or "codex".
// Returns 0.
int RunHook(const std::vector<std::string>& args, int in);

// Dials the daemon (never starting it) and calls Ingest with ev, all under
// ctx. Errors: Dial's, "ingest hook event: ...".
errs::Error SendHook(const ctx::Context& ctx, const paths::Paths& p, const hooks::Event& ev);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_HOOK_H_
