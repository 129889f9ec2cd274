// WorkTreeStatus: what one `git status --porcelain=v2 --branch -z` tells
// of a work tree: its head, branch and upstream counts, whether any
// tracked file differs from HEAD, and its untracked files. One process in
// place of the several single queries a measurement would otherwise make.
#ifndef CORVANE_GITX_STATUS_H_
#define CORVANE_GITX_STATUS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/errs/result.h"

namespace corvane::gitx {

struct WorkTreeStatus {
  std::string head;      // HEAD's commit; empty while its branch has no commit
  std::string branch;    // the checked-out branch; empty when detached
  bool detached = false;  // git said "(detached)", which a branch may also be named
  std::string upstream;  // the branch's upstream as git shortens it; empty when none
  bool has_counts = false;  // the upstream exists and was counted against
  int64_t ahead = 0;        // commits of HEAD not in the upstream
  int64_t behind = 0;       // commits of the upstream not in HEAD
  bool changed = false;     // a staged, unstaged or unmerged change of a tracked file
  bool conflicts = false;   // an unmerged entry
  // The records of the changed tracked files as git printed them, and the
  // paths they name (a rename's both): besides those files' contents, all
  // the work tree adds to a diff from a commit.
  std::string changes;
  std::vector<std::string> changed_paths;
  bool submodules = false;  // one of those is a submodule
  std::vector<std::string> untracked;  // paths from the top of the work tree

  bool operator==(const WorkTreeStatus&) const = default;
};

// The output of `status --porcelain=v2 --branch -z`: NUL-ended records,
// "# branch.<key> <value>" headers first, then one record per entry ("1",
// "2" followed by its original path, "u", "?", "!"). Errors (wrapping
// ErrOutput, git.h): "git status: unexpected record %q",
// "git status: no branch.oid".
errs::Result<WorkTreeStatus> ParseStatus(std::string_view out);

}  // namespace corvane::gitx

#endif  // CORVANE_GITX_STATUS_H_
