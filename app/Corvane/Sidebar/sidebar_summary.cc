/*
 * Turns a group's rows, a pair of line counts or an ended session into the short texts the sidebar
 * shows, and gives nullopt where there is nothing to tell.
 */
#include "app/Corvane/Sidebar/sidebar_summary.h"

namespace corvane::sidebar {

namespace v1 = corvane::v1;

std::optional<Summary> GroupSummary(const Section& section) {
  if (section.rows.empty()) return std::nullopt;
  const Row* worst = &section.rows.front();
  Summary out;
  // Severities are compared by enum number, so their numeric order is the order of urgency, and a
  // row is active when above SEVERITY_IDLE. The strict > keeps the first of equals.
  for (const Row& r : section.rows) {
    if (static_cast<int>(r.severity) > static_cast<int>(worst->severity)) worst = &r;
    if (static_cast<int>(r.severity) > static_cast<int>(v1::SEVERITY_IDLE)) ++out.active;
  }
  size_t n = section.rows.size();
  out.text = std::to_string(n) + (n == 1 ? " workspace" : " workspaces");
  if (out.active > 0) out.text += " \u00b7 " + std::to_string(out.active) + " active";
  out.severity = worst->severity;
  out.status = worst->status;
  return out;
}

std::optional<std::string> DiffText(int64_t added, int64_t removed) {
  // One count of at least 1 is enough: 0 and 3 give "+0 −3".
  if (added < 1 && removed < 1) return std::nullopt;
  return "+" + std::to_string(added) + " \u2212" + std::to_string(removed);
}

std::optional<std::string> SessionNote(const v1::Session& session) { return SessionNote(SessionFacts::Of(session)); }

std::optional<std::string> SessionNote(const SessionFacts& session) {
  if (session.status == v1::SESSION_STATUS_EXITED) {
    return session.exit_code ? "exited " + std::to_string(*session.exit_code) : std::string("exited");
  }
  if (session.status == v1::SESSION_STATUS_LOST) {
    return session.end_reason == v1::SESSION_END_REASON_RESTART ? "ended" : "lost";
  }
  return std::nullopt;
}

}  // namespace corvane::sidebar
