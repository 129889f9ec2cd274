// Sessions begin and end outside the layout; these functions keep the
// layout in step with them. The daemon's layout keeper is their caller: it
// asks CheckPlacement before creating a session, places it with AddSession
// afterwards, calls RemoveSession when it is closed and ReplaceSession when
// it is restored under a new id, and repairs a stored layout on load with
// Retain (drop tabs of unknown sessions) and then Adopt (a tab for every
// session without one).
//
//   auto placed = layout::AddSession(l, session_id, &placement, ids::New);
//
// All are pure: each works on a copy and returns the new layout, except
// the InPlace forms, for a copy that the caller made to edit and publish. A
// placement names the pane to put the tab in or beside (empty: the focused
// pane), a split direction (unspecified: a new tab, not a new pane) and
// whether a new pane goes first. A null placement is a new tab in the
// focused pane, or the first pane of an empty layout.
#ifndef CORVANE_LAYOUT_PLACEMENT_H_
#define CORVANE_LAYOUT_PLACEMENT_H_

#include <functional>
#include <string>
#include <vector>

#include "core/internal/errs/result.h"
#include "core/internal/layout/layout.h"

namespace corvane::layout {

// The layout with a tab for session_id where placement says: Apply of a
// split edit when the placement has a split direction, else of a new_tab
// edit; every refusal of Apply applies.
errs::Result<v1::PaneLayout> AddSession(const v1::PaneLayout& l, const std::string& session_id,
                                        const v1::LayoutPlacement* placement, const NewID& new_id);
errs::Result<v1::PaneLayout> AddSession(KnownValid l, const std::string& session_id,
                                        const v1::LayoutPlacement* placement, const NewID& new_id);

// AddSession on a valid layout the caller owns, in place: nothing is
// copied. l is left half edited when it fails.
errs::Error AddSessionInPlace(v1::PaneLayout& l, const std::string& session_id,
                              const v1::LayoutPlacement* placement, const NewID& new_id);

// The error AddSession would give for a probe session placed so, or nil.
errs::Error CheckPlacement(const v1::PaneLayout& l, const v1::LayoutPlacement* placement);
errs::Error CheckPlacement(KnownValid l, const v1::LayoutPlacement* placement);

struct Changed {
  v1::PaneLayout layout;
  bool changed = false;
};

// Without the session's tab, closed as the close_tab edit does (an emptied
// pane collapses into its sibling); changed is whether there was a tab.
// Neither input nor result is validated.
Changed RemoveSession(const v1::PaneLayout& l, const std::string& session_id);
// The same in place; whether there was a tab. A valid layout stays valid.
bool RemoveSessionInPlace(v1::PaneLayout& l, const std::string& session_id);

// The old session's tab now shows new_id, keeping its id, title, place and
// selection; a tab that new_id had elsewhere is removed first. changed is
// whether the old session had a tab. new_id is not validated here.
Changed ReplaceSession(const v1::PaneLayout& l, const std::string& old_id, const std::string& new_id);

// A tab, as AddSession without a placement gives, for each listed session
// that has none, in order; a session that cannot be added is skipped
// silently. changed is whether any tab was added.
Changed Adopt(const v1::PaneLayout& l, const std::vector<std::string>& session_ids, const NewID& new_id);

struct Retained {
  v1::PaneLayout layout;
  // The sessions whose tabs were removed, in layout order.
  std::vector<std::string> dropped;
};

// Without the tabs whose session keep refuses; keep is called once per
// session, in layout order.
Retained Retain(const v1::PaneLayout& l, const std::function<bool(const std::string&)>& keep);

}  // namespace corvane::layout

#endif  // CORVANE_LAYOUT_PLACEMENT_H_
