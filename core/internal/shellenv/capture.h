// The environment of the user's interactive login shell: their PATH, tool
// managers and exported variables, which sessions start from even though
// the daemon itself runs with a minimal environment.
//
//   std::string shell = LoginShell(ctx);
//   errs::Result<Env> env = Capture(ctx, shell);
//   if (!env.ok()) { log it; use Sanitize of our own environment instead; }
//
// A caller with a loop of its own runs CaptureCommand under kCaptureLimit
// itself (a proc::Runner, say) and reads the outcome with CaptureResult.
#ifndef CORVANE_SHELLENV_CAPTURE_H_
#define CORVANE_SHELLENV_CAPTURE_H_

#include <string>
#include <string_view>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/proc/child.h"
#include "core/internal/shellenv/env.h"

namespace corvane::shellenv {

inline const errs::Error ErrNoEnvironment = errs::New("login shell printed no environment");

// How long Capture gives the login shell unless told otherwise.
inline constexpr clock::Duration kCaptureLimit = std::chrono::seconds(5);

// The absolute path of the user's login shell: the user database's entry
// (getpwuid), else $SHELL, else /bin/sh. Never fails. The user database
// cannot be interrupted, so ctx only keeps the signature of its callers.
std::string LoginShell(const ctx::Context& ctx);

// The choice LoginShell makes from the user database's shell and $SHELL:
// the first that is absolute, then "/bin/sh".
std::string ChooseShell(std::string_view from_user_db, std::string_view from_env);

// Runs shell once as an interactive login shell ("-ilc") that prints a
// marker and then `env -0`, with BaseEnv, no input and no controlling
// terminal, for at most time_limit on top of ctx. When the limit or ctx
// ends the run, the shell's process group gets SIGTERM and, a second
// later, SIGKILL. Output still held open by a background job a second
// after the shell's exit is cut off (the job is killed) and used as it is.
//
// Errors: "run login shell: ..." when the shell cannot start, is stopped,
// exits non-zero or prints too much; ErrNoEnvironment when it printed no
// marker or no entry after it.
errs::Result<Env> Capture(const ctx::Context& ctx, const std::string& shell,
                          clock::Duration time_limit = kCaptureLimit);

// The command Capture runs, to be run under kCaptureLimit.
proc::Command CaptureCommand(const std::string& shell);
// The environment in the outcome of CaptureCommand, or Capture's errors.
errs::Result<Env> CaptureResult(const proc::Outcome& out);

// The entries after the last marker of the output: pieces between zero
// bytes that hold a '=' after a non-empty key. Empty when there is no
// marker.
Env ParseEnv(std::string_view output);

}  // namespace corvane::shellenv

#endif  // CORVANE_SHELLENV_CAPTURE_H_
