// Package-internal to layout: tree lookups, the editor behind Apply and the
// placement functions, and the geometry of focus moves and equal sizes.
// Every lookup walks the tree afresh; there is no index beside it.
#ifndef CORVANE_LAYOUT_INTERNAL_H_
#define CORVANE_LAYOUT_INTERNAL_H_

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/errs/error.h"
#include "core/internal/layout/layout.h"

namespace corvane::layout {

using Path = std::vector<uint32_t>;

// "layout: invalid: " and the formatted detail, wrapping ErrInvalid.
template <typename... Args>
errs::Error Invalid(fmt::format_string<Args...> format, Args&&... args) {
  return errs::Join(fmt::format("{}: {}", ErrInvalid.message(), fmt::format(format, std::forward<Args>(args)...)),
                    {ErrInvalid});
}

// A path as "[0 1]".
std::string PathText(const Path& path);

// The id rule for one id; kind ("pane", "tab", "session") names it in the
// messages.
errs::Error ValidID(std::string_view id, std::string_view kind);

// `pane "p" is not in the layout`.
errs::Error PaneMissing(std::string_view id);

// Whether a pane below node has the id.
bool HasPane(const v1::SplitNode& node, std::string_view id);

// Whether l, a valid layout given a new tab or a new pane (new_pane) by an
// edit, is valid still: only what was added can break the rules, and the
// edit leaves it focused and selected. Checks the ids of the focused pane
// (when new) and of its selected tab, without a walk of sets over the
// whole layout; false when Validate is to say what is wrong.
bool AddedValid(const v1::PaneLayout& l, bool new_pane);

struct PaneAt {
  v1::Pane* pane;
  Path path;
};

// The panes below node, in layout order, with their paths from node.
std::vector<PaneAt> Panes(v1::SplitNode* node);

// The node at the end of path from node, or null when a step meets a node
// that is not a split or is neither 0 nor 1.
v1::SplitNode* NodeAt(v1::SplitNode* node, const Path& path);

// The first pane in layout order with the id.
std::optional<PaneAt> FindPane(v1::PaneLayout& l, std::string_view id);

struct TabAt {
  PaneAt pane;
  int index;  // in the pane's tabs
};
std::optional<TabAt> FindTab(v1::PaneLayout& l, std::string_view tab_id);
// The first tab in layout order showing the session.
std::optional<TabAt> FindSession(v1::PaneLayout& l, std::string_view session_id);

// The id of the pane at the end of zoomed_path; empty when there is none.
std::string ZoomedPane(v1::PaneLayout& l);

// The working state of one edit, on a copy of a layout that the caller
// owns (on the heap, or on an arena for a copy that is thrown away).
struct Editor {
  v1::PaneLayout& l;
  const NewID& new_id;
  // The pane that is to stay zoomed after the edit; empty when none.
  std::string zoomed;

  Editor(v1::PaneLayout& copy, const NewID& ids);

  errs::Error NewTab(const std::string& pane_id, const std::string& session_id);
  errs::Error Split(const std::string& pane_id, v1::SplitDirection direction, bool before,
                    const std::string& session_id);
  errs::Error CloseTab(const std::string& tab_id);
  // Takes tab index out of the pane at path; an emptied pane is removed.
  void RemoveTab(const Path& pane_path, int index);
  // Replaces the pane's parent split by its sibling (or empties the
  // layout); a focus on the pane moves into the sibling, towards its side.
  void RemovePane(const Path& path);
  // Restores the focus and zoom rules after a successful edit.
  void Finish();
};

// Apply's work on a valid l itself: carries out the edit, restores the
// focus and zoom rules and validates the result (of a new tab or pane by
// AddedValid). l is left half edited when it fails.
errs::Error ApplyInPlace(v1::PaneLayout& l, const v1::LayoutEdit& edit, const NewID& new_id);

// Geometry, in the unit square of the whole layout (Y grows downwards).
struct Rect {
  double X = 0, Y = 0, W = 0, H = 0;
};

struct Placed {
  std::string id;
  Rect r;
};

// Every pane below root with its rectangle, in layout order.
std::vector<Placed> Place(const v1::SplitNode& root);

// The pane that touches from on the side dir and shares the most of that
// side (then: the nearest centre, then: the first in layout order).
std::optional<std::string> Neighbour(const std::vector<Placed>& placed, std::string_view from,
                                     v1::LayoutEdit::FocusDirection::Direction dir);

// Sets every split's ratio from the panes along it: a nested split of the
// other direction counts as one pane.
void EqualizeNode(v1::SplitNode* node);
int Weight(const v1::SplitNode* node, v1::SplitDirection dir);
double ClampRatio(double ratio);
// The length two intervals (start, length) have in common, 0 at least.
double Shared(double a, double a_len, double b, double b_len);

}  // namespace corvane::layout

#endif  // CORVANE_LAYOUT_INTERNAL_H_
