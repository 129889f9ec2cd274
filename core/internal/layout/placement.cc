// Placing, removing, replacing and adopting sessions, built on the edits.
#include "core/internal/layout/placement.h"

#include <google/protobuf/arena.h>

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

errs::Error CheckPlacement(const v1::PaneLayout& l, const v1::LayoutPlacement* placement) {
  if (errs::Error err = Validate(l)) return err;
  return CheckPlacement(KnownValid{l}, placement);
}

errs::Error CheckPlacement(KnownValid l, const v1::LayoutPlacement* placement) {
  int n = 0;
  const NewID probe = [&n] { return fmt::format("placement-probe-{}", ++n); };
  const std::string session = probe();
  // The probe's copy is thrown away: on an arena it costs no allocation or
  // free per tab, which a workspace of many tabs pays at every creation.
  google::protobuf::Arena arena;
  v1::PaneLayout* copy = google::protobuf::Arena::CreateMessage<v1::PaneLayout>(&arena);
  copy->CopyFrom(l.layout);
  return ApplyInPlace(*copy, PlacementEdit(session, placement), probe);
}

Changed RemoveSession(const v1::PaneLayout& l, const std::string& session_id) {
  const NewID none = [] { return std::string(); };
  Changed out{l, false};
  Editor e(out.layout, none);
  std::optional<TabAt> t = FindSession(e.l, session_id);
  if (!t) return out;
  e.RemoveTab(t->pane.path, t->index);
  e.Finish();
  out.changed = true;
  return out;
}

Changed ReplaceSession(const v1::PaneLayout& l, const std::string& old_id, const std::string& new_id) {
  Changed out{l, false};
  if (!FindSession(out.layout, old_id)) return out;
  if (new_id != old_id && FindSession(out.layout, new_id)) out.layout = RemoveSession(out.layout, new_id).layout;
  std::optional<TabAt> t = FindSession(out.layout, old_id);
  t->pane.pane->mutable_tabs(t->index)->set_session_id(new_id);
  out.changed = true;
  return out;
}

Changed Adopt(const v1::PaneLayout& l, const std::vector<std::string>& session_ids, const NewID& new_id) {
  Changed out{l, false};
  for (const std::string& id : session_ids) {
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
  for (const std::string& id : Sessions(l)) {
    if (keep(id)) continue;
    out.layout = RemoveSession(out.layout, id).layout;
    out.dropped.push_back(id);
  }
  return out;
}

}  // namespace corvane::layout
