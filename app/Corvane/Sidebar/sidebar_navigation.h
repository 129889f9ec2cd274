// Keyboard navigation over the sidebar's sections: which workspace rows are
// visible and in what order, the number slots 1 to 9, the cyclic step, the
// next row needing attention, type-to-select, the row chosen at start, the
// row to select when the selected one leaves, and where a project moves.
//
//   auto ids = Order(sections);
//   if (auto next = Step(ids, selection, /*forward=*/true)) Select(*next);
//   auto before = MoveTarget(project_id, /*up=*/false, project_ids);  // "" = the end
//
// Pure functions over values; the controller keeps the selection, the
// typed prefix and its timing. Session child rows never take part.
#ifndef CORVANE_SIDEBAR_SIDEBAR_NAVIGATION_H_
#define CORVANE_SIDEBAR_SIDEBAR_NAVIGATION_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Sidebar/sidebar_model.h"

namespace corvane::sidebar {

// The workspace rows of the sections that are not collapsed, in display
// order; a folded workspace row is still one of them.
std::vector<std::string> Order(const std::vector<Section>& sections);

// The first nine ids of Order, to 1 … 9.
std::map<std::string, int> Slots(const std::vector<Section>& sections);

// The id after (forward) or before current, wrapping around; the first (or
// last) when current is absent or not listed; none for no ids.
std::optional<std::string> Step(const std::vector<std::string>& ids, const std::optional<std::string>& current,
                                bool forward);

// The Needs attention row after current, collapsed or not (its first when
// current is not one of them); none without such rows.
std::optional<std::string> NextAttention(const std::vector<Section>& sections,
                                         const std::optional<std::string>& current);

// The first visible workspace row whose title begins with text, ignoring
// case, searched from current onwards and wrapping: a single character
// moves on past current, a longer prefix may keep it. None for an empty
// text or no match.
std::optional<std::string> TypeSelect(const std::string& text, const std::vector<Section>& sections,
                                      const std::optional<std::string>& current);

// The row to select at start: the most recently viewed live workspace
// (ties to the smaller id), collapsed group or not; else the first row of
// the first group other than Archived that has rows; else none.
std::optional<std::string> LaunchSelection(const corvane::state::DaemonState& state,
                                           const std::vector<Section>& sections);

// The id after id, else the one before it; none when id is alone or not
// listed.
std::optional<std::string> Neighbour(const std::string& id, const std::vector<std::string>& ids);

// The "before" argument of a project move one place up or down among ids
// (in sidebar order): the id to move in front of, "" for the end; none
// when the project cannot move that way or is not listed.
std::optional<std::string> MoveTarget(const std::string& project_id, bool up, const std::vector<std::string>& ids);

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_SIDEBAR_NAVIGATION_H_
