/*
 * Runs the user's login shell once and turns what it prints into an Env. Capture puts a time limit
 * on the context, runs the command from CaptureCommand and hands the outcome to CaptureResult,
 * which sorts out the errors and leaves the text to ParseEnv. The marker ties the two ends
 * together: the shell command prints it, and ParseEnv skips everything up to it.
 */
#include "core/internal/shellenv/capture.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/internal/proc/child.h"
#include "core/internal/sys/user_db.h"

namespace corvane::shellenv {

namespace {

// The length is given because the text starts with a zero byte: a view made from the bare literal
// would be empty.
constexpr std::string_view kMarker{"\0ORVIK-ENV\0", 11};

// An environment is far below this; a shell printing without end is not.
constexpr size_t kMaxOutput = 16 << 20;

std::string UserDatabaseShell() {
  auto user = sys::LookUpUser(getuid());
  if (!user.ok() || !*user) return "";
  return (*user)->shell;
}

}  // namespace

std::string ChooseShell(std::string_view from_user_db, std::string_view from_env) {
  if (from_user_db.starts_with('/')) return std::string(from_user_db);
  if (!from_env.empty()) return std::string(from_env);
  return "/bin/sh";
}

std::string LoginShell(const ctx::Context&) {
  const char* env_shell = std::getenv("SHELL");
  return ChooseShell(UserDatabaseShell(), env_shell != nullptr ? env_shell : "");
}

Env ParseEnv(std::string_view output) {
  size_t at = output.rfind(kMarker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = output.substr(at + kMarker.size());
  Env env;
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    std::string_view piece = rest.substr(0, end);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && eq > 0) env.emplace_back(piece);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return env;
}

proc::Command CaptureCommand(const std::string& shell) {
  proc::Command cmd;
  // The single quotes pass the octal escapes unchanged to printf, and the bytes it writes must
  // equal kMarker.
  cmd.args = {shell, "-ilc", "printf '\\000ORVIK-ENV\\000'; env -0"};
  cmd.env = BaseEnv();
  cmd.capture_stderr = false;
  cmd.new_session = true;
  cmd.max_output = kMaxOutput;
  return cmd;
}

errs::Result<Env> CaptureResult(const proc::Outcome& out) {
  // Output cut off after the exit is still worth reading.
  bool held = errs::Is(out.error, proc::ErrWaitDelay);
  if (!out.error.ok() && !held) return errs::Wrap(out.error, "run login shell");
  Env env = ParseEnv(out.out);
  // With held output and no entries the wait error is kept, as it tells why the output may be
  // incomplete.
  if (env.empty()) return held ? errs::Wrap(out.error, "run login shell") : ErrNoEnvironment;
  return env;
}

errs::Result<Env> Capture(const ctx::Context& ctx, const std::string& shell, clock::Duration time_limit) {
  auto [run, cancel] = ctx::WithTimeout(ctx, time_limit);
  proc::Outcome out = proc::Run(run, CaptureCommand(shell));
  cancel();
  return CaptureResult(out);
}

}  // namespace corvane::shellenv
