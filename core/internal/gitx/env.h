// The environment git runs in: nothing in it may point git at another
// repository, work tree, index or object store than the folder it is given
// with -C. A hook, an outer git process or a login shell can export such
// variables; they are removed here.
#ifndef CORVANE_GITX_ENV_H_
#define CORVANE_GITX_ENV_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::gitx {

// The variables that would make git look elsewhere, in git's own order.
inline constexpr std::array<std::string_view, 12> kRepoEnvVars = {
    "GIT_DIR",          "GIT_WORK_TREE",       "GIT_IMPLICIT_WORK_TREE", "GIT_COMMON_DIR",
    "GIT_PREFIX",       "GIT_INDEX_FILE",      "GIT_OBJECT_DIRECTORY",   "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_GRAFT_FILE",   "GIT_SHALLOW_FILE",    "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE",
};

// A copy of env without the entries whose name (the text before the first
// '=', or the whole entry) is exactly one of kRepoEnvVars.
std::vector<std::string> WithoutRepoEnv(const std::vector<std::string>& env);

// A copy of env in which only the last entry of each name is kept, in the
// order of those last entries: what a child started with env sees.
std::vector<std::string> LastOfEachName(const std::vector<std::string>& env);

}  // namespace corvane::gitx

#endif  // CORVANE_GITX_ENV_H_
