// PullRequest: a pull request handed to worktree creation, the preview and
// the checkout, as the forge lookup resolved it.
#ifndef CORVANE_WORKSPACE_PULL_REQUEST_H_
#define CORVANE_WORKSPACE_PULL_REQUEST_H_

#include <cstdint>
#include <string>

namespace corvane::workspace {

struct PullRequest {
  int64_t Number = 0;
  std::string HeadBranch;   // the branch in the repository it comes from
  std::string HeadCommit;   // full commit name
  bool Fork = false;        // comes from another repository
  std::string LocalBranch;  // the local name its branch is kept under
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_PULL_REQUEST_H_
