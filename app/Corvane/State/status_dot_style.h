// The one table from a session's severity, its status and the connection
// flag to the dot that stands for it, shared by every view that draws a
// session's state (tab strips, sidebar rows, the toolbar).
//
//   DotStyle style = StatusDotStyle(SessionSeverity(session), session.status(), state.connected());
//   if (style.filled) DrawDot(DotColorOf(style.color));
//
// Pure functions; colours are roles that each view maps to its palette.
#ifndef CORVANE_STATE_STATUS_DOT_STYLE_H_
#define CORVANE_STATE_STATUS_DOT_STYLE_H_

#include <string>

#include "corvane/v1/session.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::state {

enum class DotColor { kTertiary, kSecondary, kRed, kOrange, kAccent, kGreen };

struct DotStyle {
  bool filled = false;  // a solid dot; else a ring
  DotColor color = DotColor::kTertiary;
  std::string label;  // the words for the dot, spoken by accessibility

  bool operator==(const DotStyle&) const = default;
};

// The severity of one session: an error exit or a loss other than by a
// restart is an error; a live session asking for attention needs attention;
// anything else has none.
corvane::v1::Severity SessionSeverity(const corvane::v1::Session& session);

// The first that fits: not connected, error, waiting, attention, working,
// idle, no running session.
DotStyle StatusDotStyle(corvane::v1::Severity severity, corvane::v1::SessionStatus status, bool connected);

}  // namespace corvane::state

#endif  // CORVANE_STATE_STATUS_DOT_STYLE_H_
