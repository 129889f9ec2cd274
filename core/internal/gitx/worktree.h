// Worktree: one entry of `git worktree list --porcelain -z`, and the parser
// of that listing.
#ifndef CORVANE_GITX_WORKTREE_H_
#define CORVANE_GITX_WORKTREE_H_

#include <string>
#include <string_view>
#include <vector>

namespace corvane::gitx {

struct Worktree {
  std::string path{};       // absolute, as git prints it
  std::string branch{};     // short name; empty when detached or bare
  std::string head{};       // the current commit; empty for a bare repository
  bool detached = false;
  bool prunable = false;  // its folder is gone
};

// The records of a NUL-separated listing, in git's order (the main work
// tree first). A "worktree <path>" field starts a record, an empty field
// ends it; "branch", "HEAD", "detached" and "prunable" fill it in (a
// leading "refs/heads/" is dropped from the branch); every other field,
// and every field outside a record, is ignored. Never fails.
std::vector<Worktree> ParseWorktrees(std::string_view text);

}  // namespace corvane::gitx

#endif  // CORVANE_GITX_WORKTREE_H_
