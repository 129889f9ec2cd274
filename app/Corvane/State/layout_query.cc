/*
 * Answers lookups on the split tree of a layout. Walk collects the panes depth first, Panes and
 * Tabs build their lists on it, and the id lookups scan those lists from the front. ZoomedPane
 * instead follows its path straight down from the root. Each call walks the tree again, as nothing
 * is cached.
 */
#include "app/Corvane/State/layout_query.h"

namespace corvane::state {

namespace v1 = corvane::v1;

namespace {

// An unset child reads as protobuf's default instance, which has neither pane nor split, so it
// adds nothing and needs no null check.
void Walk(const v1::SplitNode& node, std::vector<const v1::Pane*>& out) {
  if (node.has_pane()) {
    out.push_back(&node.pane());
  } else if (node.has_split()) {
    Walk(node.split().first(), out);
    Walk(node.split().second(), out);
  }
}

}  // namespace

std::vector<const v1::Pane*> Panes(const v1::SplitNode& node) {
  std::vector<const v1::Pane*> out;
  Walk(node, out);
  return out;
}

std::vector<const v1::Pane*> Panes(const v1::PaneLayout& layout) {
  if (!layout.has_root()) return {};
  return Panes(layout.root());
}

std::vector<const v1::TabItem*> Tabs(const v1::PaneLayout& layout) {
  std::vector<const v1::TabItem*> out;
  for (const v1::Pane* p : Panes(layout)) {
    for (const v1::TabItem& t : p->tabs()) out.push_back(&t);
  }
  return out;
}

std::optional<std::string> ZoomedPane(const v1::PaneLayout& layout) {
  if (!layout.has_root() || layout.zoomed_path().empty()) return std::nullopt;
  const v1::SplitNode* node = &layout.root();
  for (uint32_t step : layout.zoomed_path()) {
    // Checked before each step, so a path that goes on after reaching a pane gives none and does
    // not stop at that pane.
    if (!node->has_split()) return std::nullopt;
    node = step == 0 ? &node->split().first() : &node->split().second();
  }
  // The path may also end on a split or an empty node.
  if (!node->has_pane()) return std::nullopt;
  return node->pane().id();
}

const v1::Pane* Pane(const v1::PaneLayout& layout, std::string_view pane_id) {
  for (const v1::Pane* p : Panes(layout)) {
    if (p->id() == pane_id) return p;
  }
  return nullptr;
}

const v1::Pane* PaneHolding(const v1::PaneLayout& layout, std::string_view tab_id) {
  for (const v1::Pane* p : Panes(layout)) {
    for (const v1::TabItem& t : p->tabs()) {
      if (t.id() == tab_id) return p;
    }
  }
  return nullptr;
}

const v1::TabItem* TabForSession(const v1::PaneLayout& layout, std::string_view session_id) {
  for (const v1::TabItem* t : Tabs(layout)) {
    if (t->session_id() == session_id) return t;
  }
  return nullptr;
}

const v1::TabItem* FocusedTab(const v1::PaneLayout& layout) {
  // Without this check an empty focus would match a pane whose id is empty too.
  if (layout.focused_pane().empty()) return nullptr;
  const v1::Pane* p = Pane(layout, layout.focused_pane());
  if (p == nullptr) return nullptr;
  for (const v1::TabItem& t : p->tabs()) {
    if (t.id() == p->selected_tab()) return &t;
  }
  return nullptr;
}

}  // namespace corvane::state
