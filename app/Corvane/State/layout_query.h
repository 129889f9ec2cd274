// Read-only queries on a workspace's pane layout, as the page and the pane
// tree ask them. "First" and "in order" mean tree order: depth first from
// the root, a split's first child before its second, an empty node giving
// nothing.
//
//   const v1::Pane* p = PaneHolding(layout, tab_id);
//   if (const v1::TabItem* t = FocusedTab(layout)) ...
//
// Results point into the given message and live as long as it does; null
// means nothing was found. Pure functions, no failures.
#ifndef CORVANE_STATE_LAYOUT_QUERY_H_
#define CORVANE_STATE_LAYOUT_QUERY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/v1/layout.pb.h"

namespace corvane::state {

// The panes of a subtree in tree order; empty for an empty node.
std::vector<const corvane::v1::Pane*> Panes(const corvane::v1::SplitNode& node);
// The panes of the layout in tree order; empty without a root.
std::vector<const corvane::v1::Pane*> Panes(const corvane::v1::PaneLayout& layout);

// Every tab, pane after pane in tree order.
std::vector<const corvane::v1::TabItem*> Tabs(const corvane::v1::PaneLayout& layout);

// The pane that zoomed_path leads to. A path entry of 0 takes a split's
// first child, any other value its second; the path must pass only through
// splits and end on a pane.
std::optional<std::string> ZoomedPane(const corvane::v1::PaneLayout& layout);

// The first pane with that id.
const corvane::v1::Pane* Pane(const corvane::v1::PaneLayout& layout, std::string_view pane_id);
// The first pane that has a tab with that id.
const corvane::v1::Pane* PaneHolding(const corvane::v1::PaneLayout& layout, std::string_view tab_id);
// The first tab showing that session.
const corvane::v1::TabItem* TabForSession(const corvane::v1::PaneLayout& layout, std::string_view session_id);
// The selected tab of the focused pane, when both exist.
const corvane::v1::TabItem* FocusedTab(const corvane::v1::PaneLayout& layout);

}  // namespace corvane::state

#endif  // CORVANE_STATE_LAYOUT_QUERY_H_
