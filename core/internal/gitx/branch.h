// Branch: a local or origin branch as Git::Branches lists it, and the parser
// of the for-each-ref output behind it.
#ifndef CORVANE_GITX_BRANCH_H_
#define CORVANE_GITX_BRANCH_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/errs/result.h"

namespace corvane::gitx {

struct Branch {
  std::string name{};            // "main", "feature/x", or "origin/main"
  std::string commit{};          // full object name of the tip
  clock::Time committed_at{};  // committer date of the tip, to the second
  std::string checked_out_in{};  // local only: the worktree that has it, or empty
};

struct BranchList {
  std::vector<Branch> local;
  std::vector<Branch> remote;  // of origin, without origin/HEAD
};

// Lines of "<ref>\0<object>\0<unix seconds>" under refs/heads and
// refs/remotes/origin, with checked_out mapping a local branch to its
// worktree. Other refs are skipped. Each list is sorted newest first, then
// by name. Errors (wrapping ErrOutput, git.h):
// "git for-each-ref: unexpected line %q",
// "git for-each-ref: commit date %q: <cause>".
errs::Result<BranchList> ParseBranchRefs(std::string_view text,
                                         const std::map<std::string, std::string>& checked_out);

}  // namespace corvane::gitx

#endif  // CORVANE_GITX_BRANCH_H_
