// LayoutDiff: what changes on screen from one pane layout to the next.
// A tab keeps its terminal surface as long as it keeps its session,
// whichever pane holds it and wherever it stands in the strip; a tab that
// kept its id but shows another session (a restored one) closes its old
// surface and opens a new one.
//
//   LayoutDiff::Plan plan = LayoutDiff::MakePlan(shown ? &*shown : nullptr, next);
//   for (const auto& [tab, session] : plan.open_tabs) Open(tab, session);
//
// Pure functions, no state.
#ifndef CORVANE_STATE_LAYOUT_DIFF_H_
#define CORVANE_STATE_LAYOUT_DIFF_H_

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvane/v1/layout.pb.h"

namespace corvane::state::LayoutDiff {

struct Plan {
  // Tabs of the new layout whose surface stays.
  std::set<std::string> keep_tabs;
  // Tabs of the new layout that need a new surface, as (tab, session), in
  // tree order.
  std::vector<std::pair<std::string, std::string>> open_tabs;
  // Tabs of the old layout whose surface goes.
  std::set<std::string> close_tabs;
  // Pane id to its selected tab, for every pane of the new layout.
  std::map<std::string, std::string> selected;
  // The new layout's focused pane; none when it names none.
  std::optional<std::string> focused;
  // The new layout's zoomed pane.
  std::optional<std::string> zoomed;

  bool operator==(const Plan&) const = default;
};

// The change from shown (null before a workspace's first layout) to next.
Plan MakePlan(const corvane::v1::PaneLayout* shown, const corvane::v1::PaneLayout& next);

}  // namespace corvane::state::LayoutDiff

#endif  // CORVANE_STATE_LAYOUT_DIFF_H_
