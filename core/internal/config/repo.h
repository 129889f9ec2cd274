// Repo: a repository's own configuration, .orvik/config.toml at its root.
//
// Read through ReadRepoFile, so the file cannot lead out of the repository,
// and decoded strictly over the defaults like the user configuration.
#ifndef CORVANE_CONFIG_REPO_H_
#define CORVANE_CONFIG_REPO_H_

#include <string>
#include <vector>

#include "core/internal/errs/result.h"

namespace corvane::config {

struct Repo {
  std::string BaseBranch;                       // "base_branch": of new workspaces
  std::vector<std::string> CopyFiles;           // "copy_files": into new worktrees
  std::vector<std::string> Ports;               // "ports": names of a workspace's ports
  std::string Setup = ".orvik/setup.sh";        // "setup": relative to the root
  std::string Teardown = ".orvik/teardown.sh";  // "teardown": relative to the root
  std::string Agent;                            // "agent": the default agent
  std::string WorkspaceDefault;                 // "workspace_default": "", "checkout" or "worktree"

  friend bool operator==(const Repo&, const Repo&) = default;
};

// The file's path relative to the repository root.
inline constexpr char kRepoFile[] = ".orvik/config.toml";

struct LoadedRepo {
  config::Repo Repo;
  bool Exists = false;  // whether the repository has the file
};

// The repository's configuration over the defaults; a missing file (or
// root) gives the defaults with Exists false. Decoding messages name
// <root>/.orvik/config.toml.
errs::Result<LoadedRepo> LoadRepo(const std::string& root);

}  // namespace corvane::config

#endif  // CORVANE_CONFIG_REPO_H_
