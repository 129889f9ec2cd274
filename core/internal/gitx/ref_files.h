// RefFiles: what `for-each-ref` reads a few refs and their branches'
// upstream settings from, read as plain files: the loose ref files,
// packed-refs and the configuration. While these read the same, so would
// the refs, and the tips found last time still hold; no git runs.
//
//   std::optional<std::string> now = gitx::RefFilesDigest(git_dir, refs);
//   if (now && *now == kept_digest) ...  // kept tips still hold
#ifndef CORVANE_GITX_REF_FILES_H_
#define CORVANE_GITX_REF_FILES_H_

#include <optional>
#include <string>
#include <vector>

namespace corvane::gitx {

// The git directory shared by all worktrees, found from a work tree's own
// git directory as git finds it (its "commondir" file names it).
std::string CommonGitDir(const std::string& git_dir);

// A digest of everything the refs (full names) and their upstreams are
// read from, for git_dir's work tree: equal digests mean equal answers.
// nullopt when the files cannot tell: one cannot be read, a loose ref is
// symbolic, or the configuration includes other files.
std::optional<std::string> RefFilesDigest(const std::string& git_dir, const std::vector<std::string>& refs);

}  // namespace corvane::gitx

#endif  // CORVANE_GITX_REF_FILES_H_
