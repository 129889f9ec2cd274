// Small builders of pane layouts for tests:
//
//   v1::PaneLayout l = L(S(P("A", {{"t1", "s1"}}, "t1"), P("B")), "A");
#ifndef CORVANE_STATE_LAYOUT_FIXTURE_H_
#define CORVANE_STATE_LAYOUT_FIXTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/v1/layout.pb.h"

namespace corvane::state::testing {

// The default title lets a test write a tab as just {"t1", "s1"}.
struct TabSpec {
  std::string id, session;
  std::string title = "";
};

// The selected id is stored as given and not checked against the tabs, so a test can build a pane
// whose selection names no tab.
inline corvane::v1::SplitNode P(const std::string& id, const std::vector<TabSpec>& tabs = {},
                                const std::string& selected = "") {
  corvane::v1::SplitNode n;
  corvane::v1::Pane* p = n.mutable_pane();
  p->set_id(id);
  for (const TabSpec& t : tabs) {
    corvane::v1::TabItem* item = p->add_tabs();
    item->set_id(t.id);
    item->set_session_id(t.session);
    item->set_title(t.title);
  }
  p->set_selected_tab(selected);
  return n;
}

// Both children are copied into the new node, so the arguments may be temporaries, as in nested
// calls.
inline corvane::v1::SplitNode S(const corvane::v1::SplitNode& first, const corvane::v1::SplitNode& second,
                                double ratio = 0.5,
                                corvane::v1::SplitDirection direction = corvane::v1::SPLIT_DIRECTION_HORIZONTAL) {
  corvane::v1::SplitNode n;
  n.mutable_split()->set_direction(direction);
  n.mutable_split()->set_ratio(ratio);
  *n.mutable_split()->mutable_first() = first;
  *n.mutable_split()->mutable_second() = second;
  return n;
}

// The root is set even when the node passed in is empty; a layout without a root has to be made as
// a plain PaneLayout. The zoomed entries are the steps from the root, 0 for a first child.
inline corvane::v1::PaneLayout L(const corvane::v1::SplitNode& root, const std::string& focused = "",
                                 std::vector<uint32_t> zoomed = {}) {
  corvane::v1::PaneLayout l;
  l.set_schema(1);
  *l.mutable_root() = root;
  l.set_focused_pane(focused);
  for (uint32_t z : zoomed) l.add_zoomed_path(z);
  return l;
}

}  // namespace corvane::state::testing

#endif  // CORVANE_STATE_LAYOUT_FIXTURE_H_
