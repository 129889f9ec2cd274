// Where a project's worktrees go: <worktree root>/<project name>/<slug>,
// under the root with its symbolic links resolved.
//
//   auto path = WorktreePath("brave-otter", /*create=*/true, project);
//   // "/home/u/corvane-worktrees/shop/brave-otter"
//
// Blocks on the file system; safe from any thread.
#ifndef CORVANE_WORKSPACE_PLACEMENT_H_
#define CORVANE_WORKSPACE_PLACEMENT_H_

#include <string>

#include "core/internal/errs/result.h"
#include "core/internal/store/rows.h"

namespace corvane::workspace {

// The cleaned path of the slug's worktree in project. With create, the
// project's WorktreeRoot is made first when missing (mode 0700, parents
// too); only the root is made. Errors:
//   ErrInvalid "worktree root %q must be an absolute path"
//   "create worktree root: <err>"
//   "resolve worktree root: <err>"
errs::Result<std::string> WorktreePath(const std::string& slug, bool create, const store::Project& project);

// The cleaned path with the symbolic links of its longest existing leading
// part resolved and the rest kept as written; the path exactly as given
// when no leading part exists. Errors other than "does not exist" are
// returned ("realpath <path>: <reason>").
errs::Result<std::string> EvalExisting(const std::string& path);

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_PLACEMENT_H_
