/*
 * Rules out one unmet condition after another and answers with the focused terminal's session only
 * when none is left.
 */
#include "app/Corvane/State/viewed_rule.h"

namespace corvane::state {

std::optional<std::string> ViewedRule::ViewedSession(const ViewedInput& in) {
  if (!in.app_active || !(in.window_key || in.palette_key) || !in.window_visible) return std::nullopt;
  if (!in.focused_surface_is_selected_tab) return std::nullopt;
  // Must precede the dereferences below, which are undefined on an empty optional.
  if (!in.focused_surface_session || !in.selected_workspace || !in.focused_surface_workspace) return std::nullopt;
  if (*in.selected_workspace != *in.focused_surface_workspace) return std::nullopt;
  return in.focused_surface_session;
}

}  // namespace corvane::state
