/*
 * Turns a session message and a policy into what an ended pane shows, and decides whether a tab
 * gets such a pane at all. DeadPaneContentFor joins the pieces: EndedByRestart, the policy and the
 * two flags settle the wait, and the reason is filled in even while resuming is set. Nothing is
 * kept between calls, and only ShowsDeadPane looks beyond its arguments, at the file system.
 */
#include "app/Corvane/State/dead_pane.h"

#include <filesystem>

#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/display_title.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::state {

namespace v1 = corvane::v1;

DeadPanePolicy DeadPanePolicyFrom(const std::optional<std::string>& setting) {
  // An empty optional equals no text, so an unset setting falls through to kOnOpen; the match is
  // case-sensitive, so "Never" does too.
  if (setting == "ask") return DeadPanePolicy::kAsk;
  if (setting == "never") return DeadPanePolicy::kNever;
  return DeadPanePolicy::kOnOpen;
}

DeadPanePolicy RestorePolicy(const DaemonState& state) {
  auto it = state.settings().find(kRestoreAfterRestartKey);
  if (it == state.settings().end()) return DeadPanePolicy::kOnOpen;
  return DeadPanePolicyFrom(it->second.value());
}

std::string DeadPaneReason(const v1::Session& session) {
  if (session.status() == v1::SESSION_STATUS_EXITED) {
    return "Exited with code " + std::to_string(session.has_exit_code() ? session.exit_code() : 0);
  }
  if (session.end_reason() == v1::SESSION_END_REASON_RESTART) {
    return "Ended when you logged out or the computer restarted";
  }
  return "This session stopped unexpectedly";
}

std::string DeadPaneResumeLabel(const v1::Session& session) {
  // The role is checked before the agent's session id, so a shell that carries one still reads
  // "Restart shell".
  if (session.role() == v1::SESSION_ROLE_SHELL) return "Restart shell";
  if (session.role() == v1::SESSION_ROLE_SERVER) return "Run again";
  std::string name = vitrel::VisibleText::Escape(SessionName(session));
  if (!session.agent_session_id().empty()) return "Resume " + name;
  return "Start " + name + " again";
}

bool EndedByRestart(const v1::Session& session) {
  return session.status() == v1::SESSION_STATUS_LOST && session.end_reason() == v1::SESSION_END_REASON_RESTART;
}

DeadPaneContent DeadPaneContentFor(const v1::Session& session, DeadPanePolicy policy, bool restoring,
                                   bool gave_up) {
  bool restarted = EndedByRestart(session);
  DeadPaneContent c;
  c.resuming = restoring || (policy == DeadPanePolicy::kOnOpen && restarted &&
                             session.role() != v1::SESSION_ROLE_SERVER && !gave_up);
  if (!(restarted && policy == DeadPanePolicy::kNever)) c.resume_label = DeadPaneResumeLabel(session);
  c.reason = DeadPaneReason(session);
  return c;
}

bool ShowsDeadPane(const corvane::v1::Session* session) {
  if (session == nullptr) return false;
  if (session->status() == corvane::v1::SESSION_STATUS_LOST) return true;
  if (session->status() != corvane::v1::SESSION_STATUS_EXITED || session->io_socket().empty()) return false;
  // The error_code overload does not throw. A missing socket leaves ec clear and gives true; a
  // check that itself fails sets ec and gives false.
  std::error_code ec;
  return !std::filesystem::exists(session->io_socket(), ec) && !ec;
}

}  // namespace corvane::state
