// The requests and results of the manager's project operations
// (Manager::AddProject ... in manager.h).
//
//   workspace::ProjectUpdate u;
//   u.Name = "web";
//   u.Config = workspace::ConfigUpdate{.Agent = "codex"};
//   auto row = manager.UpdateProject(ctx, id, u);
//
// Plain values.
#ifndef CORVANE_WORKSPACE_PROJECT_H_
#define CORVANE_WORKSPACE_PROJECT_H_

#include <optional>
#include <string>
#include <vector>

namespace corvane::workspace {

// Changes of the stored settings; an absent field keeps its value, and the
// approval hashes are never touched.
struct ConfigUpdate {
  std::optional<std::vector<std::string>> CopyFiles{};  // replaces the whole list
  std::optional<std::string> Setup{};
  std::optional<std::string> Teardown{};
  std::optional<std::string> Agent{};
  std::optional<bool> QuickCreate{};
};

// Changes of a project; an absent field keeps its value.
struct ProjectUpdate {
  std::optional<std::string> Name{};
  std::optional<std::string> BaseBranch{};
  std::optional<std::string> WorkspaceDefault{};  // "checkout" or "worktree"
  std::optional<std::string> ConfigSource{};      // "local" or "repo"
  std::optional<ConfigUpdate> Config{};
  std::optional<bool> PRPolling{};
  std::optional<bool> AllowForkPRs{};
  std::optional<std::string> FinishedReviews{};  // "remove" or "archive"
};

// A "repo" project's script texts, so the user can read them before
// approving; all empty for any other source.
struct RepoScriptTexts {
  std::string Setup{};
  std::string Teardown{};
  std::string SetupPath{};     // relative to the repository
  std::string TeardownPath{};
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_PROJECT_H_
