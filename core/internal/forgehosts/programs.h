// The outside programs the forge hosts run: finding one on the captured
// login PATH, and reading a 1Password reference with op.
//
//   std::string gh = forgehosts::LookPathIn("gh", env);  // "/usr/bin/gh", or "gh"
//   auto token = forgehosts::OpRead(ctx, "op://Private/GitHub/token", env);
#ifndef CORVANE_FORGEHOSTS_PROGRAMS_H_
#define CORVANE_FORGEHOSTS_PROGRAMS_H_

#include <string>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/shellenv/env.h"

namespace corvane::forgehosts {

inline constexpr clock::Duration kOpTimeout = std::chrono::seconds(60);

// The first regular file with an execute bit named name in the folders of
// env's last PATH entry (links followed); name itself when none holds one.
std::string LookPathIn(const std::string& name, const shellenv::Env& env);

// op read --no-newline -- <ref>, with env, at most kOpTimeout. Errors: "not
// an op:// reference", "op exited with status %d" (-1 for a signal), "op is
// not installed", "op could not run", "op returned an empty or malformed
// value". What op prints on standard error is never shown.
errs::Result<std::string> OpRead(const ctx::Context& ctx, const std::string& ref, const shellenv::Env& env);

}  // namespace corvane::forgehosts

#endif  // CORVANE_FORGEHOSTS_PROGRAMS_H_
