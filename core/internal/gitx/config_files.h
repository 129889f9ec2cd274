// ConfigFiles: what git reads a repository's configuration and a checkout's
// state from, read as plain files. While these read the same, answers that
// depend only on them (the remotes, their URLs, any configured value) hold
// and git need not run again.
//
//   std::string git_dir = gitx::DotGitDir(checkout);
//   auto now = gitx::ConfigDigest(git_dir, git.Environ({}));
//   if (now && *now == kept_digest) ...  // kept remotes still hold
#ifndef CORVANE_GITX_CONFIG_FILES_H_
#define CORVANE_GITX_CONFIG_FILES_H_

#include <optional>
#include <string>
#include <vector>

namespace corvane::gitx {

// The git directory of the work tree at dir as git finds it from dir's own
// ".git" entry: that folder, or the folder a "gitdir: <path>" file names.
// Empty when dir has no such entry (git would look further up).
std::string DotGitDir(const std::string& dir);

// A digest of all configuration git reads in git_dir's work tree when run
// with the environment env: the repository's config and config.worktree,
// the system's and the user's files where env puts them, env's own GIT_
// variables, and the legacy remotes/ and branches/ folders. Equal digests
// mean equal configuration. nullopt when the files cannot tell: one cannot
// be read, a file includes others, or a legacy folder is not empty.
std::optional<std::string> ConfigDigest(const std::string& git_dir, const std::vector<std::string>& env);

// ConfigDigest, plus HEAD, the branch ref it names and the identity of the
// index (device, inode, size and times): changed by every commit, branch
// switch, `git add` and reset. An edit to the work tree alone is not seen.
std::optional<std::string> CheckoutDigest(const std::string& git_dir, const std::vector<std::string>& env);

}  // namespace corvane::gitx

#endif  // CORVANE_GITX_CONFIG_FILES_H_
