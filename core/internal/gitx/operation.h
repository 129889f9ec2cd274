// Operation: the rebase, merge, cherry-pick, revert or bisect in progress
// in one work tree, read from the files git keeps in its git directory.
#ifndef CORVANE_GITX_OPERATION_H_
#define CORVANE_GITX_OPERATION_H_

#include <cstdint>
#include <string>

namespace corvane::gitx {

// "rebase", "merge", "cherry-pick", "revert", "bisect"; empty for none.
using OperationKind = std::string;

struct Operation {
  OperationKind kind{};
  int64_t step = 0;       // rebase: the step being applied
  int64_t steps = 0;      // rebase: the steps in all
  std::string branch{};   // rebase: the branch; empty for a detached HEAD
  bool conflicts = false; // the index holds unmerged entries

  bool operator==(const Operation&) const = default;
};

// What the files of git_dir say, without running git (conflicts stays
// false): rebase-merge, then rebase-apply/rebasing, MERGE_HEAD,
// CHERRY_PICK_HEAD, REVERT_HEAD, BISECT_LOG; the first that exists wins.
// An entry that cannot be looked at for another reason than its absence
// counts as present.
Operation ReadOperation(const std::string& git_dir);

}  // namespace corvane::gitx

#endif  // CORVANE_GITX_OPERATION_H_
