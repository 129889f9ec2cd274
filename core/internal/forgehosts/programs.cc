/*
 * Resolves program names against a captured environment and runs op to turn a reference into a
 * token. OpRead checks the reference first, so a bad one starts no process, then finds op through
 * LookPathIn and passes the same environment to the child. The output counts only once the run
 * reports no error and WellFormedToken accepts it.
 */
#include "core/internal/forgehosts/programs.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>

#include <string_view>

#include "core/internal/forgehosts/validate.h"
#include "core/internal/proc/child.h"
#include "core/internal/sys/error.h"

namespace corvane::forgehosts {

std::string LookPathIn(const std::string& name, const shellenv::Env& env) {
  std::string_view path;
  for (const std::string& entry : env) {
    if (std::string_view(entry).substr(0, 5) == "PATH=") path = std::string_view(entry).substr(5);
  }
  while (!path.empty()) {
    size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    // The last folder needs its own case: npos + 1 wraps to 0, so substr would return the whole
    // list again and the loop would never end.
    path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return candidate;
  }
  return name;
}

errs::Result<std::string> OpRead(const ctx::Context& ctx, const std::string& ref, const shellenv::Env& env) {
  bool valid = ref.size() > 5 && ref.compare(0, 5, "op://") == 0;
  for (char c : ref) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') valid = false;
  }
  if (!valid) return errs::New("not an op:// reference");

  auto [limited, cancel] = ctx::WithTimeout(ctx, kOpTimeout);
  proc::Command cmd;
  cmd.args = {LookPathIn("op", env), "read", "--no-newline", "--", ref};
  cmd.env = env;
  cmd.stop_signal = SIGKILL;
  cmd.wait_delay = std::chrono::seconds(1);
  proc::Outcome out = proc::Run(limited, cmd);
  cancel();
  if (out.error) {
    if (out.exit_code >= 0 || out.signal != 0) return errs::Errorf("op exited with status {}", out.exit_code);
    // Asks the caller's ctx, not limited, so that running out of kOpTimeout alone is not reported
    // as the caller's cancellation.
    if (ctx.Done()) return ctx.Err();
    if (sys::ErrnoOf(out.error) == ENOENT) return errs::New("op is not installed");
    return errs::New("op could not run");
  }
  if (!WellFormedToken(out.out)) return errs::New("op returned an empty or malformed value");
  return std::move(out.out);
}

}  // namespace corvane::forgehosts
