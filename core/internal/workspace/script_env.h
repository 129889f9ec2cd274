// The PATH of a workspace's sessions and scripts always leads to an orvik
// program: the running one's folder goes first unless PATH already has one.
//
//   shellenv::Env env = WithOrvikOnPath(base, log);
#ifndef CORVANE_WORKSPACE_SCRIPT_ENV_H_
#define CORVANE_WORKSPACE_SCRIPT_ENV_H_

#include <string>

#include "core/internal/log/logger.h"
#include "core/internal/shellenv/env.h"

namespace corvane::workspace {

// Whether a folder of path_value (":"-separated, empty elements skipped)
// holds name as a regular file, links followed, with an execute bit.
bool OnPath(const std::string& name, const std::string& path_value);

// env unchanged when its last PATH entry finds an orvik program; otherwise
// every PATH entry replaced by one at the end: the running executable's
// folder, then ":" and the old value when that was not empty. When the
// executable cannot be located it logs "locate own executable" and returns
// env unchanged.
shellenv::Env WithOrvikOnPath(const shellenv::Env& env, const log::Logger& log);

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_SCRIPT_ENV_H_
