// The runner: one git child per call, and the error of a failed one.
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <utility>

#include "core/internal/gitx/git.h"
#include "core/internal/gitx/text_internal.h"
#include "core/internal/proc/child.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/sys/error.h"

namespace corvane::gitx {

const Failure* FailureOf(const errs::Error& err) { return errs::Detail<Failure>(err); }

// -1 means there is no exit status: err carries no Failure, or git was killed or never started.
int ExitCode(const errs::Error& err) {
  const Failure* f = FailureOf(err);
  return f == nullptr ? -1 : f->exit_code;
}

std::string StderrOf(const errs::Error& err) {
  const Failure* f = FailureOf(err);
  return f == nullptr ? std::string() : f->stderr_text;
}

std::string Label(const std::vector<std::string>& args) {
  // Leading options are skipped, but never the last argument: {"--version"} stays "--version" and
  // {"-a", "-b"} gives "-b".
  size_t i = 0;
  while (args.size() - i > 1 && !args[i].empty() && args[i][0] == '-') i++;
  if (i >= args.size()) return "";
  if (args[i] == "worktree" && i + 1 < args.size()) return "worktree " + args[i + 1];
  return args[i];
}

bool PlainBranchName(std::string_view name) {
  // git would read a leading '-' as an option, ".." as a range and "@{" as a revision suffix.
  if (name.empty() || name == "HEAD" || name[0] == '-') return false;
  if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos) return false;
  // Bytes of 0x80 and above belong to characters above U+007F (or decode
  // to U+FFFD), which pass.
  for (unsigned char c : name) {
    // c has to be unsigned: as a signed char, bytes of 0x80 and above would be negative and fail c
    // <= 0x20.
    if (c <= 0x20 || c == 0x7f) return false;
    switch (c) {
      case ':': case '+': case '*': case '^': case '~': case '?': case '[': case '\\':
        return false;
      default:
        break;
    }
  }
  return true;
}

bool FullObjectName(std::string_view s) {
  // The hex length of a SHA-1 or a SHA-256 name; abbreviations and upper case are refused.
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Runs one git in dir and returns its output untouched. An error carries a Failure, whose
// stderr_text is the context's message when the time limit or the caller ended the run, and git's
// trimmed stderr otherwise.
errs::Result<std::string> Git::RunEnv(const ctx::Context& ctx, const std::string& dir, clock::Duration timeout,
                                      const std::vector<std::string>& extra,
                                      const std::vector<std::string>& args) const {
  auto [call, cancel] = ctx::WithTimeout(ctx, timeout);
  proc::Command cmd;
  cmd.args = {"git", "-C", dir};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.env = Environ(extra);
  // A session of its own: no terminal for git or ssh to ask on.
  cmd.new_session = true;
  cmd.stop_signal = SIGKILL;
  // A process git started can hold the output open after git exits; past this second the run fails
  // with ErrWaitDelay.
  cmd.wait_delay = std::chrono::seconds(1);
  proc::Outcome out = proc::Run(call, cmd);
  // Read before cancel(), which itself ends the context and would make every failure look like a
  // cancel.
  errs::Error ended = call.Err();
  cancel();
  if (out.error.ok()) return std::move(out.out);

  Failure failure;
  failure.label = Label(args);
  errs::Error cause = out.error;
  if (ended) {
    failure.stderr_text = ended.message();
    // As the exit record would read: the context's end is still found in
    // the chain.
    if (out.signal == SIGKILL) cause = errs::Join("signal: killed", {out.error});
  } else {
    failure.stderr_text = std::string(strfmt::TrimSpace(out.err));
  }
  // Set only for a real exit, so a kill or a failed start leaves the default.
  if (errs::Is(out.error, proc::ErrExit)) failure.exit_code = out.exit_code;
  if (errs::Is(out.error, proc::ErrNoProgram)) {
    const char* path = getenv("PATH");
    std::string text = fmt::format("git {}: cannot run git: {}; install git, or put it on orvikd's PATH ({})",
                                   failure.label, sys::Errno("", sys::ErrnoOf(out.error)),
                                   path != nullptr ? path : "");
    return errs::WithDetail(errs::Join(std::move(text), {out.error, ErrNoGit}), std::move(failure));
  }
  // With nothing on stderr the middle part is empty, as in "git status: : proc: output still open
  // after exit".
  std::string text = fmt::format("git {}: {}: {}", failure.label, failure.stderr_text, cause.message());
  return errs::WithDetail(errs::Join(std::move(text), {cause}), std::move(failure));
}

errs::Result<std::string> Git::Run(const ctx::Context& ctx, const std::string& dir, clock::Duration timeout,
                                   const std::vector<std::string>& args) const {
  return RunEnv(ctx, dir, timeout, {}, args);
}

// LC_ALL=C keeps git's messages in English, for callers that match their text.
errs::Result<std::string> Git::RunC(const ctx::Context& ctx, const std::string& dir, clock::Duration timeout,
                                    const std::vector<std::string>& args) const {
  return RunEnv(ctx, dir, timeout, {"LC_ALL=C"}, args);
}

}  // namespace corvane::gitx
