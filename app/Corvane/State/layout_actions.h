// LayoutActions: the user's pane and tab commands as layout edits for one
// pane. A menu or keyboard command (ShortcutId) or a terminal key binding
// (LayoutAction) becomes the edit the page sends; none means there is
// nothing to send.
//
//   if (auto edit = LayoutActions::Edit(ShortcutId::kSplitLeft, pane)) Send(*edit);
//
// The split and new_tab edits carry an empty session id: they only say
// where a new shell goes, and the page starts that shell itself.
// Pure functions, no state.
#ifndef CORVANE_STATE_LAYOUT_ACTIONS_H_
#define CORVANE_STATE_LAYOUT_ACTIONS_H_

#include <optional>
#include <string_view>

#include "app/Corvane/Shortcuts/shortcut_table.h"
#include "app/Vitrel/Core/binding_action.h"
#include "corvane/v1/layout.pb.h"

namespace corvane::state::LayoutActions {

// The edit of a command on pane; none for commands that are not about
// panes and tabs.
std::optional<corvane::v1::LayoutEdit> Edit(corvane::shortcuts::ShortcutId command, const corvane::v1::Pane& pane);

// The edit of a terminal key binding on pane; none for closeTab, which the
// page carries out itself.
std::optional<corvane::v1::LayoutEdit> Edit(const corvane::vitrel::LayoutAction& action, const corvane::v1::Pane& pane);

// Selecting tab number n (from 1) of pane; past the end selects the last.
// None for n below 1 or a pane without tabs.
std::optional<corvane::v1::LayoutEdit> SelectTab(int n, const corvane::v1::Pane& pane);

// Renaming tab to the typed title, trimmed of white space at both ends.
// None when that is the tab's title already; an empty title is sent when
// the tab has one, which clears it.
std::optional<corvane::v1::LayoutEdit> Rename(const corvane::v1::TabItem& tab, std::string_view typed);

}  // namespace corvane::state::LayoutActions

#endif  // CORVANE_STATE_LAYOUT_ACTIONS_H_
