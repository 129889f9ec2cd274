// Placing, removing, replacing and adopting sessions, built on the edits.
#include "core/internal/layout/placement.h"

#include <string>

#include "core/internal/layout/edit.h"
#include "core/internal/layout/internal.h"

namespace corvane::layout {

namespace {

v1::LayoutEdit PlacementEdit(const std::string& session_id, const v1::LayoutPlacement* placement) {
  v1::LayoutEdit edit;
  if (placement != nullptr && placement->split() != v1::SPLIT_DIRECTION_UNSPECIFIED) {
    v1::LayoutEdit::SplitPane* s = edit.mutable_split();
    s->set_pane_id(placement->pane_id());
    s->set_direction(placement->split());
    s->set_before(placement->before());
    s->set_session_id(session_id);
  } else {
    v1::LayoutEdit::NewTab* t = edit.mutable_new_tab();
    if (placement != nullptr) t->set_pane_id(placement->pane_id());
    t->set_session_id(session_id);
  }
  return edit;
}

}  // namespace

errs::Result<v1::PaneLayout> AddSession(const v1::PaneLayout& l, const std::string& session_id,
                                        const v1::LayoutPlacement* placement, const NewID& new_id) {
  return Apply(l, PlacementEdit(session_id, placement), new_id);
}

errs::Result<v1::PaneLayout> AddSession(KnownValid l, const std::string& session_id,
                                        const v1::LayoutPlacement* placement, const NewID& new_id) {
  return Apply(l, PlacementEdit(session_id, placement), new_id);
}

errs::Error AddSessionInPlace(v1::PaneLayout& l, const std::string& session_id,
                              const v1::LayoutPlacement* placement, const NewID& new_id) {
  return ApplyInPlace(l, PlacementEdit(session_id, placement), new_id);
}

errs::Error CheckPlacement(const v1::PaneLayout& l, const v1::LayoutPlacement* placement) {
  if (errs::Error err = Validate(l)) return err;
  return CheckPlacement(KnownValid{l}, placement);
}

errs::Error CheckPlacement(KnownValid l, const v1::LayoutPlacement* placement) {
  // A new tab or pane with ids of its own keeps a valid layout valid, so
  // what is left are the edit's own refusals, in its order; no copy is
  // edited, which a workspace of many tabs paid at every creation.
  const v1::PaneLayout& v = l.layout;
  const std::string none;
  const std::string& pane_id = placement != nullptr ? placement->pane_id() : none;
  if (placement != nullptr && placement->split() != v1::SPLIT_DIRECTION_UNSPECIFIED &&
      placement->split() != v1::SPLIT_DIRECTION_HORIZONTAL && placement->split() != v1::SPLIT_DIRECTION_VERTICAL) {
    return Invalid("split needs a direction");
  }
  if (!v.has_root()) return pane_id.empty() ? errs::Error() : PaneMissing(pane_id);
  const std::string& target = pane_id.empty() ? v.focused_pane() : pane_id;
  if (!HasPane(v.root(), target)) return PaneMissing(target);
  return {};
}

Changed RemoveSession(const v1::PaneLayout& l, const std::string& session_id) {
  Changed out{l, false};
  out.changed = RemoveSessionInPlace(out.layout, session_id);
  return out;
}

bool RemoveSessionInPlace(v1::PaneLayout& l, const std::string& session_id) {
  const NewID none = [] { return std::string(); };
  Editor e(l, none);
  std::optional<TabAt> t = FindSession(e.l, session_id);
  if (!t) return false;
  e.RemoveTab(t->pane.path, t->index);
  e.Finish();
  return true;
}

Changed ReplaceSession(const v1::PaneLayout& l, const std::string& old_id, const std::string& new_id) {
  Changed out{l, false};
  if (!FindSession(out.layout, old_id)) return out;
  // Removed first so that new_id does not end up with two tabs. With equal ids this step would
  // remove the very tab to keep, so it is skipped.
  if (new_id != old_id && FindSession(out.layout, new_id)) out.layout = RemoveSession(out.layout, new_id).layout;
  // Searched only now, because the removal replaces the layout and can shift positions: with s1
  // and s2 in one pane, removing s1 moves s2 from index 1 to 0.
  std::optional<TabAt> t = FindSession(out.layout, old_id);
  t->pane.pane->mutable_tabs(t->index)->set_session_id(new_id);
  out.changed = true;
  return out;
}

Changed Adopt(const v1::PaneLayout& l, const std::vector<std::string>& session_ids, const NewID& new_id) {
  Changed out{l, false};
  for (const std::string& id : session_ids) {
    // Checked against the growing layout, so an id listed twice gets one tab.
    if (FindSession(out.layout, id)) continue;
    auto added = AddSession(out.layout, id, nullptr, new_id);
    if (!added.ok()) continue;
    out.layout = std::move(*added);
    out.changed = true;
  }
  return out;
}

Retained Retain(const v1::PaneLayout& l, const std::function<bool(const std::string&)>& keep) {
  Retained out{l, {}};
  // The list comes from the input l, so removals from out.layout do not disturb the loop.
  for (const std::string& id : Sessions(l)) {
    if (keep(id)) continue;
    out.layout = RemoveSession(out.layout, id).layout;
    out.dropped.push_back(id);
  }
  return out;
}

}  // namespace corvane::layout
