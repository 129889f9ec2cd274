/*
 * Picks the text shown for a session or a workspace by trying candidates in a fixed order and
 * returning the first that is not empty. SessionTitle ends in SessionName, which ends in a fixed
 * word, so a session's text is never empty; a workspace's can be.
 */
#include "app/Corvane/State/display_title.h"

namespace corvane::state {

namespace v1 = corvane::v1;

std::string SessionTitle(const std::string& custom, const v1::Session* session) {
  if (!custom.empty()) return custom;
  // Must precede the first read through session, and must follow the test of custom, which needs
  // no session.
  if (session == nullptr) return "session";
  if (!session->display_title().empty()) return session->display_title();
  if (!session->title().empty()) return session->title();
  return SessionName(*session);
}

std::string SessionName(const v1::Session& session) {
  if (!session.agent_kind().empty()) return session.agent_kind();
  switch (session.role()) {
    case v1::SESSION_ROLE_AGENT:
      return "agent";
    case v1::SESSION_ROLE_SHELL:
      return "shell";
    case v1::SESSION_ROLE_SERVER:
      return "server";
    default:
      return "session";
  }
}

std::string WorkspaceTitle(const v1::Workspace& workspace) {
  if (!workspace.title().empty()) return workspace.title();
  // The branch counts only for a checkout: a worktree with branch "fix" and name "quick-fox" gives
  // "quick-fox".
  if (workspace.kind() == v1::WORKSPACE_KIND_CHECKOUT && !workspace.branch().empty()) return workspace.branch();
  return workspace.name();
}

}  // namespace corvane::state
