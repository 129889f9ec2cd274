/*
 * Builds the environment for a git child from the stored base or, without one, this process's own.
 * Repository variables are dropped before the caller's extra entries are appended, so extra can
 * still set one, and the last entry of a name wins.
 */
#include "core/internal/gitx/env.h"

#include <algorithm>
#include <unordered_set>

#include "core/internal/gitx/git.h"
#include "core/internal/shellenv/env.h"

extern char** environ;

namespace corvane::gitx {

std::vector<std::string> WithoutRepoEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const std::string& entry : env) {
    std::string_view name = shellenv::KeyOf(entry);
    if (std::find(kRepoEnvVars.begin(), kRepoEnvVars.end(), name) == kRepoEnvVars.end()) out.push_back(entry);
  }
  return out;
}

std::vector<std::string> LastOfEachName(const std::vector<std::string>& env) {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> out;
  // Walking backwards meets each name's last entry first: A=1, B=2, A=3 gives A=3, B=2, which the
  // reversal turns into B=2, A=3.
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    if (seen.insert(shellenv::KeyOf(*it)).second) out.push_back(*it);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<std::string> Git::Environ(const std::vector<std::string>& extra) const {
  std::vector<std::string> base;
  if (env) {
    base = *env;
  } else {
    // environ itself can be null, for instance after clearenv().
    for (char** e = environ; e != nullptr && *e != nullptr; e++) base.emplace_back(*e);
  }
  std::vector<std::string> out = WithoutRepoEnv(base);
  out.emplace_back("GIT_TERMINAL_PROMPT=0");
  out.insert(out.end(), extra.begin(), extra.end());
  return LastOfEachName(out);
}

}  // namespace corvane::gitx
