// The twelve edits, carried out by an Editor on a copy of the layout.
#include "core/internal/layout/edit.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/internal/layout/internal.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::layout {

namespace {

using Kind = v1::LayoutEdit::EditCase;
using Dir = v1::LayoutEdit::FocusDirection;

errs::Error TabMissing(std::string_view id) {
  return Invalid("tab {} is not in the layout", strfmt::QuoteBounded(id));
}

v1::TabItem NewTabItem(const std::string& id, const std::string& session_id) {
  v1::TabItem t;
  t.set_id(id);
  t.set_session_id(session_id);
  return t;
}

}  // namespace

errs::Error PaneMissing(std::string_view id) {
  return Invalid("pane {} is not in the layout", strfmt::QuoteBounded(id));
}

// Members are initialised in the order of their declaration, so l is bound before ZoomedPane reads
// it. The zoom is held as a pane id during the edit because a path goes stale once a split comes
// or goes; Finish turns the id back into a path.
Editor::Editor(v1::PaneLayout& copy, const NewID& ids) : l(copy), new_id(ids), zoomed(ZoomedPane(l)) {}

namespace {

// The session must be a valid id without a tab yet.
errs::Error FreshSession(Editor& e, const std::string& session_id) {
  if (errs::Error err = ValidID(session_id, "session")) return err;
  if (FindSession(e.l, session_id)) return Invalid("session {} already has a tab", strfmt::Quote(session_id));
  return {};
}

// A new pane with one tab for the session; the pane's id is drawn first.
v1::Pane NewPane(Editor& e, const std::string& session_id) {
  v1::Pane p;
  p.set_id(e.new_id());
  std::string tab = e.new_id();
  *p.add_tabs() = NewTabItem(tab, session_id);
  p.set_selected_tab(tab);
  return p;
}

// On a layout without root: the session's pane becomes the root.
errs::Error FirstPane(Editor& e, const std::string& pane_id, const std::string& session_id) {
  if (!pane_id.empty()) return PaneMissing(pane_id);
  *e.l.mutable_root()->mutable_pane() = NewPane(e, session_id);
  e.l.set_focused_pane(e.l.root().pane().id());
  return {};
}

// The pane with the id, or the focused pane for the empty id.
errs::Result<PaneAt> Target(Editor& e, const std::string& pane_id) {
  const std::string& id = pane_id.empty() ? e.l.focused_pane() : pane_id;
  std::optional<PaneAt> p = FindPane(e.l, id);
  if (!p) return PaneMissing(id);
  return *p;
}

errs::Error SelectTab(Editor& e, const std::string& tab_id) {
  std::optional<TabAt> t = FindTab(e.l, tab_id);
  if (!t) return TabMissing(tab_id);
  t->pane.pane->set_selected_tab(tab_id);
  e.l.set_focused_pane(t->pane.pane->id());
  return {};
}

// Unlike in Target, the empty id does not stand for the focused pane here; it is looked up as it
// is.
errs::Error FocusPane(Editor& e, const std::string& pane_id) {
  std::optional<PaneAt> p = FindPane(e.l, pane_id);
  if (!p) return PaneMissing(pane_id);
  e.l.set_focused_pane(pane_id);
  return {};
}

errs::Error FocusDirection(Editor& e, Dir::Direction dir) {
  if (dir != Dir::DIRECTION_LEFT && dir != Dir::DIRECTION_RIGHT && dir != Dir::DIRECTION_UP &&
      dir != Dir::DIRECTION_DOWN) {
    return Invalid("focus needs a direction");
  }
  if (!e.l.has_root()) return {};
  std::optional<std::string> next = Neighbour(Place(e.l.root()), e.l.focused_pane(), dir);
  if (next) e.l.set_focused_pane(*next);
  return {};
}

errs::Error MoveTab(Editor& e, const v1::LayoutEdit::MoveTab& m) {
  std::optional<TabAt> t = FindTab(e.l, m.tab_id());
  if (!t) return TabMissing(m.tab_id());
  auto dest = Target(e, m.pane_id());
  if (!dest.ok()) return dest.error();
  // This id and the tab are copied out before the removal, which may move or destroy what dest and
  // t point to.
  const std::string dest_id = dest->pane->id();
  const v1::TabItem moved = t->pane.pane->tabs(t->index);
  // Within one pane the tab is erased directly, because RemoveTab would remove the pane, here the
  // destination itself, when this is its only tab.
  if (t->pane.pane == dest->pane) {
    auto* tabs = t->pane.pane->mutable_tabs();
    tabs->erase(tabs->begin() + t->index);
  } else {
    e.RemoveTab(t->pane.path, t->index);
  }
  // Removing the source pane reshapes the tree: look the destination up again.
  std::optional<PaneAt> to = FindPane(e.l, dest_id);
  // The lookup finds the pane, since RemoveTab drops no pane but an emptied source. With a left of
  // b, moving a's only tab to b shortens b's path from [1] to [].
  auto* tabs = to->pane->mutable_tabs();
  // The index counts places after the removal. It is capped as a 64-bit value before the cast, so
  // a huge one cannot turn negative: 99 with two tabs left gives 2.
  const int index = static_cast<int>(std::min<uint64_t>(m.index(), static_cast<uint64_t>(tabs->size())));
  *tabs->Add() = moved;
  // Brings the appended tab to its place and shifts the later ones right: t5 t6 t7 with index 0
  // becomes t7 t5 t6.
  std::rotate(tabs->begin() + index, tabs->end() - 1, tabs->end());
  to->pane->set_selected_tab(moved.id());
  e.l.set_focused_pane(dest_id);
  return {};
}

errs::Error Resize(Editor& e, const v1::LayoutEdit::Resize& r) {
  if (std::isnan(r.ratio())) return Invalid("ratio is not a number");
  const Path path(r.path().begin(), r.path().end());
  // mutable_root would create a root in an empty layout, so has_root is asked first.
  v1::SplitNode* n = e.l.has_root() ? NodeAt(e.l.mutable_root(), path) : nullptr;
  if (n == nullptr || !n->has_split()) return Invalid("no split at path {}", PathText(path));
  n->mutable_split()->set_ratio(ClampRatio(r.ratio()));
  e.zoomed.clear();
  return {};
}

// Changes the Editor's note of the zoom alone; Finish writes it to the layout. A single pane is
// not zoomed, as it fills the layout already.
void ToggleZoom(Editor& e) {
  if (!e.zoomed.empty()) {
    e.zoomed.clear();
  } else if (e.l.has_root() && e.l.root().has_split()) {
    e.zoomed = e.l.focused_pane();
  }
}

// The title is checked before the lookup, so a bad title for a missing tab is refused for the
// title.
errs::Error RenameTab(Editor& e, const v1::LayoutEdit::RenameTab& r) {
  if (errs::Error err = ValidTitle(r.title())) return err;
  std::optional<TabAt> t = FindTab(e.l, r.tab_id());
  if (!t) return TabMissing(r.tab_id());
  t->pane.pane->mutable_tabs(t->index)->set_title(r.title());
  return {};
}

void NextTab(Editor& e, bool previous) {
  std::optional<PaneAt> p = FindPane(e.l, e.l.focused_pane());
  if (!p || p->pane->tabs().empty()) return;
  const int n = p->pane->tabs_size();
  int at = 0;
  for (int i = 0; i < n; ++i) {
    if (p->pane->tabs(i).id() == p->pane->selected_tab()) at = i;
  }
  // Adding n - 1 instead of subtracting 1 keeps the remainder from going negative: with three
  // tabs, previous from 0 gives 2 % 3 = 2 and next from 2 gives 3 % 3 = 0.
  at = previous ? (at + n - 1) % n : (at + 1) % n;
  p->pane->set_selected_tab(p->pane->tabs(at).id());
}

errs::Error CarryOut(Editor& e, const v1::LayoutEdit& edit) {
  switch (edit.edit_case()) {
    case Kind::kNewTab:
      return e.NewTab(edit.new_tab().pane_id(), edit.new_tab().session_id());
    case Kind::kSplit:
      return e.Split(edit.split().pane_id(), edit.split().direction(), edit.split().before(),
                     edit.split().session_id());
    case Kind::kCloseTab:
      return e.CloseTab(edit.close_tab().tab_id());
    case Kind::kSelectTab:
      return SelectTab(e, edit.select_tab().tab_id());
    case Kind::kFocusPane:
      return FocusPane(e, edit.focus_pane().pane_id());
    case Kind::kFocusDirection:
      return FocusDirection(e, edit.focus_direction().direction());
    case Kind::kMoveTab:
      return MoveTab(e, edit.move_tab());
    case Kind::kResize:
      return Resize(e, edit.resize());
    case Kind::kToggleZoom:
      ToggleZoom(e);
      return {};
    case Kind::kEqualize:
      if (e.l.has_root()) EqualizeNode(e.l.mutable_root());
      return {};
    case Kind::kRenameTab:
      return RenameTab(e, edit.rename_tab());
    case Kind::kNextTab:
      NextTab(e, edit.next_tab().previous());
      return {};
    case Kind::EDIT_NOT_SET:
      break;
  }
  return Invalid("no edit given");
}

}  // namespace

errs::Error Editor::NewTab(const std::string& pane_id, const std::string& session_id) {
  if (errs::Error err = FreshSession(*this, session_id)) return err;
  if (!l.has_root()) return FirstPane(*this, pane_id, session_id);
  auto p = Target(*this, pane_id);
  if (!p.ok()) return p.error();
  // Drawn after the checks, so a refused edit uses up no id.
  const std::string tab = new_id();
  *p->pane->add_tabs() = NewTabItem(tab, session_id);
  p->pane->set_selected_tab(tab);
  l.set_focused_pane(p->pane->id());
  return {};
}

errs::Error Editor::Split(const std::string& pane_id, v1::SplitDirection direction, bool before,
                          const std::string& session_id) {
  // direction may hold a number outside the enum, such as 7, so the two usable values are tested
  // for. An empty layout needs one as well, though FirstPane makes no split.
  if (direction != v1::SPLIT_DIRECTION_HORIZONTAL && direction != v1::SPLIT_DIRECTION_VERTICAL) {
    return Invalid("split needs a direction");
  }
  if (errs::Error err = FreshSession(*this, session_id)) return err;
  if (!l.has_root()) return FirstPane(*this, pane_id, session_id);
  auto p = Target(*this, pane_id);
  if (!p.ok()) return p.error();
  v1::SplitNode* node = NodeAt(l.mutable_root(), p->path);
  v1::SplitNode old;
  // The pane's node is emptied and becomes the split in place, so its parent needs no change.
  // p->pane must not be used from here on, as its contents have moved to old.
  old.Swap(node);
  v1::Split* s = node->mutable_split();
  s->set_direction(direction);
  s->set_ratio(0.5);
  v1::SplitNode* fresh = before ? s->mutable_first() : s->mutable_second();
  v1::SplitNode* kept = before ? s->mutable_second() : s->mutable_first();
  kept->Swap(&old);
  *fresh->mutable_pane() = NewPane(*this, session_id);
  l.set_focused_pane(fresh->pane().id());
  zoomed.clear();
  return {};
}

errs::Error Editor::CloseTab(const std::string& tab_id) {
  std::optional<TabAt> t = FindTab(l, tab_id);
  if (!t) return TabMissing(tab_id);
  RemoveTab(t->pane.path, t->index);
  return {};
}

void Editor::RemoveTab(const Path& pane_path, int index) {
  v1::Pane* p = NodeAt(l.mutable_root(), pane_path)->mutable_pane();
  const bool was_selected = p->tabs(index).id() == p->selected_tab();
  p->mutable_tabs()->erase(p->mutable_tabs()->begin() + index);
  if (p->tabs().empty()) {
    RemovePane(pane_path);
    return;
  }
  // Selects the tab that slid into the gap, or the new last one: from t5 t6 t7, closing t6 selects
  // t7, and closing t7 gives min(2, 1) = 1, which is t6.
  if (was_selected) p->set_selected_tab(p->tabs(std::min(index, p->tabs_size() - 1)).id());
}

void Editor::RemovePane(const Path& path) {
  if (path.empty()) {
    l.clear_root();
    l.clear_focused_pane();
    return;
  }
  const Path parent_path(path.begin(), path.end() - 1);
  v1::SplitNode* parent = NodeAt(l.mutable_root(), parent_path);
  // Asked before the swaps, which take the pane out of the tree.
  const bool focused = NodeAt(parent, {path.back()})->pane().id() == l.focused_pane();
  const uint32_t side = path.back();
  v1::SplitNode sibling;
  // The sibling goes through a local because parent cannot be swapped with a node it contains. The
  // second swap leaves the old split, with the removed pane, in the local, which frees it on
  // return.
  sibling.Swap(side == 0 ? parent->mutable_split()->mutable_second() : parent->mutable_split()->mutable_first());
  parent->Swap(&sibling);
  // A focus elsewhere is an id, so the changed paths do not affect it. Otherwise, removing a from
  // the left of a column of b above c descends by first children and focuses b.
  if (!focused) return;
  // Towards the removed pane's side, down to a pane.
  v1::SplitNode* n = parent;
  while (n->has_split()) n = side == 0 ? n->mutable_split()->mutable_first() : n->mutable_split()->mutable_second();
  l.set_focused_pane(n->has_pane() ? n->pane().id() : "");
}

void Editor::Finish() {
  if (!l.has_root()) {
    l.clear_zoomed_path();
    l.clear_focused_pane();
    return;
  }
  if (!FindPane(l, l.focused_pane())) {
    std::vector<PaneAt> all = Panes(l.mutable_root());
    if (!all.empty()) l.set_focused_pane(all.front().pane->id());
  }
  // The path is rebuilt from the id, as the edit may have changed it: with b zoomed at [0 1],
  // removing its sibling a leaves b at [0].
  l.clear_zoomed_path();
  if (zoomed.empty() || zoomed != l.focused_pane() || !l.root().has_split()) return;
  if (std::optional<PaneAt> p = FindPane(l, zoomed)) {
    for (uint32_t step : p->path) l.add_zoomed_path(step);
  }
}

errs::Error ApplyInPlace(v1::PaneLayout& l, const v1::LayoutEdit& edit, const NewID& new_id) {
  // Read before the edit, which may create the root.
  const bool had_root = l.has_root();
  Editor e(l, new_id);
  if (errs::Error err = CarryOut(e, edit)) return err;
  e.Finish();
  // A new tab or pane is checked by what it added: a workspace of many
  // tabs gets one at every creation.
  const bool adds = edit.edit_case() == Kind::kNewTab || edit.edit_case() == Kind::kSplit;
  // A new tab on an empty layout brings a new pane as well, hence had_root. When AddedValid says
  // false, Validate decides and words the error.
  if (adds && AddedValid(l, !had_root || edit.edit_case() == Kind::kSplit)) return {};
  if (errs::Error err = Validate(l)) return errs::Wrap(err, "edit left an invalid layout");
  return {};
}

errs::Result<v1::PaneLayout> Apply(const v1::PaneLayout& l, const v1::LayoutEdit& edit, const NewID& new_id) {
  if (errs::Error err = Validate(l)) return err;
  return Apply(KnownValid{l}, edit, new_id);
}

errs::Result<v1::PaneLayout> Apply(KnownValid l, const v1::LayoutEdit& edit, const NewID& new_id) {
  // A refused edit may leave this copy half changed; it is dropped with the error, and l stays as
  // it was.
  v1::PaneLayout copy = l.layout;
  if (errs::Error err = ApplyInPlace(copy, edit, new_id)) return err;
  return copy;
}

}  // namespace corvane::layout
