/*
 * Reduces a session record to a severity and then, by an ordered chain of tests, that severity
 * with the raw status and the connection flag to a dot.
 */
#include "app/Corvane/State/status_dot_style.h"

namespace corvane::state {

namespace v1 = corvane::v1;

v1::Severity SessionSeverity(const v1::Session& session) {
  switch (session.status()) {
    case v1::SESSION_STATUS_EXITED:
      // An exit without a recorded code counts as no error; a present code of 1 gives an error.
      return session.has_exit_code() && session.exit_code() != 0 ? v1::SEVERITY_ERROR : v1::SEVERITY_NONE;
    case v1::SESSION_STATUS_LOST:
      return session.end_reason() == v1::SESSION_END_REASON_RESTART ? v1::SEVERITY_NONE : v1::SEVERITY_ERROR;
    default:
      // Statuses this client does not know yet count as live.
      return session.attention() ? v1::SEVERITY_ATTENTION : v1::SEVERITY_NONE;
  }
}

DotStyle StatusDotStyle(v1::Severity severity, v1::SessionStatus status, bool connected) {
  if (!connected) return {false, DotColor::kTertiary, "Not connected"};
  if (severity == v1::SEVERITY_ERROR) return {true, DotColor::kRed, "Error"};
  // Tested ahead of attention, so a waiting session that also asks for attention gets orange, not
  // the accent colour.
  if (status == v1::SESSION_STATUS_WAITING) return {true, DotColor::kOrange, "Waiting"};
  if (severity == v1::SEVERITY_ATTENTION) return {true, DotColor::kAccent, "Needs attention"};
  if (status == v1::SESSION_STATUS_STARTING || status == v1::SESSION_STATUS_WORKING) {
    return {true, DotColor::kGreen, "Working"};
  }
  if (status == v1::SESSION_STATUS_IDLE) return {false, DotColor::kSecondary, "Idle"};
  return {false, DotColor::kTertiary, "No running session"};
}

}  // namespace corvane::state
