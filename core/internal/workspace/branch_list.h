// BranchList: a project's branches as the workspace creation offers them
// (Projects::Branches): the local ones, then origin's as last fetched,
// each newest commit first, with the workspace that has a local branch
// checked out and the mark of the default base.
#ifndef CORVANE_WORKSPACE_BRANCH_LIST_H_
#define CORVANE_WORKSPACE_BRANCH_LIST_H_

#include <string>
#include <vector>

#include "core/internal/clock/time.h"

namespace corvane::workspace {

struct Branch {
  std::string Name{};  // "main", or "origin/main" for one of origin's
  std::string Commit{};
  clock::Time CommittedAt{};
  // The id of the project's workspace whose folder has the branch checked
  // out; empty for a remote branch, or when no workspace of the project
  // has it.
  std::string CheckedOutIn{};
  bool IsDefault = false;  // Name equals DefaultBase
};

struct BranchList {
  std::vector<Branch> Local{};
  std::vector<Branch> Remote{};
  // The effective base branch, or "origin/<base>" when origin has it.
  std::string DefaultBase{};
  bool HasOrigin = false;
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_BRANCH_LIST_H_
