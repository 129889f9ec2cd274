/*
 * Compares two layouts by tab id and session and collects the outcome in a Plan. The old tabs go
 * into a map, and each new tab is then kept or opened by looking it up there. Selection, focus and
 * zoom come from the new layout alone.
 */
#include "app/Corvane/State/layout_diff.h"

#include <unordered_map>

#include "app/Corvane/State/layout_query.h"

namespace corvane::state::LayoutDiff {

namespace v1 = corvane::v1;

Plan MakePlan(const v1::PaneLayout* shown, const v1::PaneLayout& next) {
  // A later tab with the same id wins, as the old surface map held one
  // surface per id.
  std::unordered_map<std::string, std::string> old_sessions;
  if (shown != nullptr) {
    for (const v1::TabItem* t : Tabs(*shown)) old_sessions[t->id()] = t->session_id();
  }
  Plan plan;
  for (const v1::TabItem* t : Tabs(next)) {
    auto it = old_sessions.find(t->id());
    if (it != old_sessions.end() && it->second == t->session_id()) {
      plan.keep_tabs.insert(t->id());
    } else {
      plan.open_tabs.emplace_back(t->id(), t->session_id());
    }
  }
  // Must run after keep_tabs is complete. A tab whose session changed is not in it, so its id ends
  // up in both close_tabs and open_tabs.
  for (const auto& [id, session] : old_sessions) {
    if (!plan.keep_tabs.contains(id)) plan.close_tabs.insert(id);
  }
  for (const v1::Pane* p : Panes(next)) plan.selected[p->id()] = p->selected_tab();
  if (!next.focused_pane().empty()) plan.focused = next.focused_pane();
  plan.zoomed = ZoomedPane(next);
  return plan;
}

}  // namespace corvane::state::LayoutDiff
