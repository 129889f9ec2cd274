// Edits of a pane layout: the twelve kinds of v1::LayoutEdit that the
// application sends from its pane actions (new tab, split, close, select,
// move and rename tabs, focus by pane or direction, divider drags, zoom,
// equal sizes, stepping through tabs).
//
//   auto next = layout::Apply(current, edit, ids::New);
//   if (!next.ok()) return next.error();  // wraps layout::ErrInvalid
//
// Apply works on a copy: it validates the layout first (so one of a newer
// schema cannot be edited), carries out the edit, restores the focus and
// zoom rules and validates the result. A new pane takes one id from new_id
// and then its first tab a second; a tab added to a pane takes one. A zoom
// ends whenever the focus leaves the zoomed pane or the tree holds a single
// pane; split and resize end it too.
//
// Refusals, as details after "layout: invalid: ":
//   "no edit given", `pane "p" is not in the layout` (the focused pane's id
//   when the edit named none), `tab "t" is not in the layout`,
//   `session "s" already has a tab`, the id and title rules of Validate,
//   "split needs a direction", "focus needs a direction",
//   "ratio is not a number", "no split at path [0 1]"; a result that breaks
//   the rules (a bad id from new_id) is "edit left an invalid layout: ...".
#ifndef CORVANE_LAYOUT_EDIT_H_
#define CORVANE_LAYOUT_EDIT_H_

#include "core/internal/errs/result.h"
#include "core/internal/layout/layout.h"

namespace corvane::layout {

// The layout after edit, or why the edit is refused; l is never changed.
errs::Result<v1::PaneLayout> Apply(const v1::PaneLayout& l, const v1::LayoutEdit& edit, const NewID& new_id);
// The same for a layout known to be valid, which is not validated again.
errs::Result<v1::PaneLayout> Apply(KnownValid l, const v1::LayoutEdit& edit, const NewID& new_id);

}  // namespace corvane::layout

#endif  // CORVANE_LAYOUT_EDIT_H_
