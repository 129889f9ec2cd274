// The words of a workspace's kind and status, as the store keeps them.
#ifndef CORVANE_WORKSPACE_KINDS_H_
#define CORVANE_WORKSPACE_KINDS_H_

#include <string_view>

namespace corvane::workspace {

// A git worktree the system made under the worktree root.
inline constexpr std::string_view kKindWorktree = "worktree";
// The project's own folder, one per project.
inline constexpr std::string_view kKindCheckout = "checkout";

// A new worktree is being made, or its setup script runs.
inline constexpr std::string_view kStatusSettingUp = "setting_up";
inline constexpr std::string_view kStatusReady = "ready";
// Setup failed or was skipped, or a set-up or removal was interrupted. Only
// shells may start here.
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusRemoving = "removing";
// git no longer knows the worktree.
inline constexpr std::string_view kStatusOrphaned = "orphaned";

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_KINDS_H_
