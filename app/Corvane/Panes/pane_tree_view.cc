/*
 * Keeps a tree of Qt widgets in step with a pane layout, changing as little as it can. An apply
 * asks LayoutDiff for a plan, closes surfaces, drops and makes leaves, then either moves the
 * dividers of the existing split views or builds new ones, and at the end hands every leaf its
 * tabs' surfaces. Leaves and surfaces are kept in maps by pane id and tab id, so they survive a
 * rebuild of the split views around them. User actions travel the other way: strips, surfaces and
 * split views raise the tree's callbacks through a QPointer, which turns them into no-ops once the
 * tree is gone.
 */
#include "app/Corvane/Panes/pane_tree_view.h"

#include <google/protobuf/util/message_differencer.h>

#include <QPointer>
#include <algorithm>
#include <set>

#include "app/Corvane/Panes/plain_pane_strip.h"
#include "app/Corvane/State/layout_diff.h"
#include "app/Corvane/State/layout_query.h"

namespace corvane::panes {

namespace v1 = corvane::v1;
namespace LayoutDiff = corvane::state::LayoutDiff;

namespace {

// Three panes come out as "(d A (d B C))", with the direction's number in place of each d. Ratios
// are left out, so moving a divider does not change the text, and an empty node still leaves its
// mark as '-'.
void ShapeOf(const v1::SplitNode& node, std::string& out) {
  if (node.has_pane()) {
    out += node.pane().id();
  } else if (node.has_split()) {
    out += '(';
    out += std::to_string(static_cast<int>(node.split().direction()));
    out += ' ';
    ShapeOf(node.split().first(), out);
    out += ' ';
    ShapeOf(node.split().second(), out);
    out += ')';
  } else {
    out += '-';
  }
}

// Walks the splits in pre-order, the order in which Build fills splits_, so that TakeRatios can
// pair the two lists by index.
void RatiosOf(const v1::SplitNode& node, std::vector<double>& out) {
  if (!node.has_split()) return;
  out.push_back(node.split().ratio());
  RatiosOf(node.split().first(), out);
  RatiosOf(node.split().second(), out);
}

// Raises a callback of the tree, if the tree still exists and the page set
// it.
template <typename Member, typename... Args>
void Raise(const QPointer<PaneTreeView>& tree, Member member, const Args&... args) {
  if (tree && ((*tree).*member)) ((*tree).*member)(args...);
}

}  // namespace

PaneTreeView::PaneTreeView(SurfaceFactory make_surface, StripFactory make_strip, PaneSplitView::Clock now,
                           QWidget* parent)
    : QWidget(parent),
      make_surface_(std::move(make_surface)),
      make_strip_(std::move(make_strip)),
      now_(std::move(now)) {
  if (!make_strip_) {
    make_strip_ = [](const std::string&, PaneStrip::Actions a) {
      return std::make_unique<PlainPaneStrip>(std::move(a));
    };
  }
}

// Runs while the members still exist, so the surfaces' close functions are called. The views go
// through deleteLater and may outlive the tree, which is why their callbacks hold a QPointer.
PaneTreeView::~PaneTreeView() { CloseAll(); }

// The zoomed pane's id follows the bar: "(d A (d B C))|C" with C zoomed, nothing after the bar
// otherwise. Zooming therefore counts as a change of shape and leads to a rebuild.
std::string PaneTreeView::Shape(const v1::PaneLayout& layout, const std::optional<std::string>& zoomed) {
  std::string out;
  if (layout.has_root()) ShapeOf(layout.root(), out);
  out += '|';
  if (zoomed) out += *zoomed;
  return out;
}

void PaneTreeView::Apply(const v1::PaneLayout& next) {
  // A strip's rename may end during an apply and its callback may answer
  // with a layout at once: that one waits for the current apply to end.
  if (applying_) {
    // One slot is enough: a later layout replaces one still waiting, so of several nested calls
    // the last is applied.
    pending_ = next;
    return;
  }
  applying_ = true;
  ApplyNow(next);
  while (pending_) {
    // Moved out and cleared before the apply, since callbacks raised during it may fill pending_
    // again; the loop runs until none does.
    v1::PaneLayout later = std::move(*pending_);
    pending_.reset();
    ApplyNow(later);
  }
  applying_ = false;
}

void PaneTreeView::ApplyNow(const v1::PaneLayout& next) {
  if (layout_ && google::protobuf::util::MessageDifferencer::Equals(*layout_, next)) return;
  // The plan compares the old layout with the new one, so it has to be made before layout_ is
  // overwritten below.
  LayoutDiff::Plan plan = LayoutDiff::MakePlan(layout_ ? &*layout_ : nullptr, next);
  // Closing comes before opening: a tab whose session changed is in both lists, and MakeSurface
  // returns early while the tab still has its old surface.
  for (const std::string& tab : plan.close_tabs) CloseSurface(tab);
  layout_ = next;

  // These pointers lead into layout_ and are used until the end of the method. A nested Apply does
  // not replace layout_ under them, because it only fills pending_.
  std::vector<const v1::Pane*> panes = corvane::state::Panes(*layout_);
  std::set<std::string> ids;
  for (const v1::Pane* p : panes) ids.insert(p->id());
  // Collected first, because RemoveLeaf erases from leaves_ and would invalidate the iterator of
  // this loop.
  std::vector<std::string> gone;
  for (const auto& [id, leaf] : leaves_) {
    if (!ids.contains(id)) gone.push_back(id);
  }
  for (const std::string& id : gone) RemoveLeaf(id);
  for (const std::string& id : ids) {
    if (!leaves_.contains(id)) MakeLeaf(id);
  }

  std::string shape = Shape(*layout_, plan.zoomed);
  if (shape_ == shape) {
    TakeRatios();
  } else {
    Rebuild(plan.zoomed);
    shape_ = shape;
    for (const auto& [id, leaf] : leaves_) {
      // A leaf without a parent here is not under the content, as when another pane is zoomed. Its
      // rename could no longer be seen, so it ends now.
      if (leaf->parentWidget() == nullptr) leaf->strip().EndRename();
    }
  }
  // Must precede MakeSurface, which reads the leaf's surface area to size the new surface.
  LayOutContent();

  for (const auto& [tab, session] : plan.open_tabs) MakeSurface(tab, session);

  // Hidden leaves are updated too, so that unzooming finds them current. A tab without a surface
  // is left out of the list, and at() finds its leaf because the loops above made one for every
  // pane id.
  for (const v1::Pane* p : panes) {
    PaneLeafView::Surfaces list;
    for (const v1::TabItem& t : p->tabs()) {
      auto it = surfaces_.find(t.id());
      if (it != surfaces_.end()) list.emplace_back(t.id(), it->second.widget);
    }
    leaves_.at(p->id())->Show(*p, std::move(list), p->id() == layout_->focused_pane());
  }
}

PaneLeafView* PaneTreeView::MakeLeaf(const std::string& pane_id) {
  QPointer<PaneTreeView> tree(this);
  PaneStrip::Actions a;
  a.on_select = [tree](const std::string& tab) { Raise(tree, &PaneTreeView::on_select_tab, tab); };
  a.on_close = [tree](const std::string& tab) { Raise(tree, &PaneTreeView::on_close_tab, tab); };
  // The pane is the one whose strip raises the move, not the one holding the tab: strip B moving
  // tab a2 to index 3 reports a2, B, 3.
  a.on_move = [tree, pane_id](const std::string& tab, uint32_t index) {
    Raise(tree, &PaneTreeView::on_move_tab, tab, pane_id, index);
  };
  a.on_new_tab = [tree, pane_id] { Raise(tree, &PaneTreeView::on_new_shell, pane_id); };
  a.on_layout = [tree, pane_id](corvane::shortcuts::ShortcutId command) {
    Raise(tree, &PaneTreeView::on_layout, pane_id, command);
  };
  a.on_rename = [tree](const std::string& tab, const std::string& title) {
    Raise(tree, &PaneTreeView::on_rename_tab, tab, title);
  };
  a.on_editing_done = [tree] { Raise(tree, &PaneTreeView::on_rename_done); };
  auto leaf = std::make_unique<PaneLeafView>(pane_id, make_strip_(pane_id, std::move(a)));
  // SetShowNumbers reaches only the leaves that exist when it is called, so a new one picks up the
  // setting here.
  leaf->strip().SetShowNumbers(show_numbers_);
  PaneLeafView* raw = leaf.get();
  leaves_[pane_id] = std::move(leaf);
  return raw;
}

void PaneTreeView::ReleaseSurfaces(PaneLeafView* leaf) {
  for (const auto& [tab, s] : surfaces_) {
    // Deleting the leaf would delete its child widgets and leave dangling pointers in surfaces_.
    // The widgets stay in that map, and Show later hands them to the leaf that now has their tab.
    if (s.widget->parentWidget() == leaf) s.widget->setParent(nullptr);
  }
}

void PaneTreeView::RemoveLeaf(const std::string& pane_id) {
  auto it = leaves_.find(pane_id);
  if (it == leaves_.end()) return;
  // Taken out of the unique_ptr before the erase, which would otherwise delete the leaf at once
  // instead of through Discard.
  PaneLeafView* leaf = it->second.release();
  leaves_.erase(it);
  ReleaseSurfaces(leaf);
  if (content_ == leaf) content_ = nullptr;
  Discard(leaf);
}

// Views go later: a page may apply a new layout from inside a callback that
// the strip or split view being dropped is still running.
void PaneTreeView::Discard(QWidget* view) {
  view->hide();
  // Detached so that the deletion of its former parent cannot take it along before its own turn
  // comes.
  view->setParent(nullptr);
  view->deleteLater();
}

void PaneTreeView::MakeSurface(const std::string& tab, const std::string& session) {
  // A tab id the layout repeats gets one surface.
  if (surfaces_.contains(tab)) return;
  const v1::Pane* pane = corvane::state::PaneHolding(*layout_, tab);
  if (pane == nullptr) return;
  PaneLeafView* leaf = Leaf(pane->id());
  if (leaf == nullptr) return;
  QPointer<PaneTreeView> tree(this);
  SurfaceActions a;
  a.close_tab = [tree, tab] { Raise(tree, &PaneTreeView::on_close_tab, tab); };
  a.new_shell = [tree, tab] {
    // The pane that holds the tab when the button is pressed; a tab that
    // left the layout asks for nothing.
    if (!tree || !tree->layout_) return;
    if (const v1::Pane* p = corvane::state::PaneHolding(*tree->layout_, tab)) {
      Raise(tree, &PaneTreeView::on_new_shell, p->id());
    }
  };
  a.resume = [tree, tab] { Raise(tree, &PaneTreeView::on_resume_tab, tab); };
  SurfaceHandle made = make_surface_(tab, session, QRect(QPoint(0, 0), leaf->SurfaceRect().size()), std::move(a));
  // Keeps null widgets out of surfaces_; ReleaseSurfaces and CloseSurface use the pointer without
  // a check.
  if (made.widget == nullptr) return;
  surfaces_[tab] = std::move(made);
}

void PaneTreeView::CloseSurface(const std::string& tab) {
  auto it = surfaces_.find(tab);
  if (it == surfaces_.end()) return;
  // Taken out of the map before close runs, so that a lookup from inside it no longer finds the
  // tab. When CloseAll calls, tab refers to the erased key itself and must not be read after the
  // erase.
  SurfaceHandle s = std::move(it->second);
  surfaces_.erase(it);
  if (s.close) s.close();
  Discard(s.widget);
}

void PaneTreeView::DropContent() {
  // The leaves leave first, because deleting the outer split view deletes whatever is still below
  // it, while leaves_ goes on owning them.
  for (const auto& [id, leaf] : leaves_) {
    if (leaf->parentWidget() != nullptr) leaf->setParent(nullptr);
  }
  // With the leaves out, the content is a split view holding only split
  // views, or it was a leaf.
  if (!splits_.empty() && content_ == splits_.front()) Discard(content_);
  content_ = nullptr;
  splits_.clear();
}

void PaneTreeView::Rebuild(const std::optional<std::string>& zoomed) {
  DropContent();
  if (zoomed) {
    content_ = Leaf(*zoomed);
  } else if (layout_->has_root()) {
    content_ = Build(layout_->root(), {});
  }
  if (content_ != nullptr) {
    // Laid out before it is shown: a widget shown first hears of the sizes
    // it had before (a new split view's default size, a leaf's old one),
    // and its terminals with it.
    content_->setParent(this);
    LayOutContent();
    content_->show();
  }
}

QWidget* PaneTreeView::Build(const v1::SplitNode& node, std::vector<uint32_t> path) {
  if (node.has_pane()) return Leaf(node.pane().id());
  if (!node.has_split()) return nullptr;
  QPointer<PaneTreeView> tree(this);
  auto* split = new PaneSplitView(node.split().direction(), node.split().ratio(), path, now_);
  split->on_resize = [tree](const std::vector<uint32_t>& p, double r) { Raise(tree, &PaneTreeView::on_resize, p, r); };
  // Added before its children are built: this gives the pre-order that TakeRatios needs and puts
  // the outer split view at the front, where DropContent looks for it.
  splits_.push_back(split);
  for (uint32_t side : {0u, 1u}) {
    // A path lists the sides taken from the root, 0 for first and 1 for second; the root split has
    // an empty path and its second child, if a split, has {1}.
    std::vector<uint32_t> child_path = path;
    child_path.push_back(side);
    QWidget* child = Build(side == 0 ? node.split().first() : node.split().second(), std::move(child_path));
    if (child != nullptr) {
      child->setParent(split);
      // setParent hides a widget, so it has to be shown again. An empty node gives no child and
      // the split view is left with fewer than two.
      child->show();
    }
  }
  return split;
}

void PaneTreeView::TakeRatios() {
  std::vector<double> ratios;
  if (layout_->has_root()) RatiosOf(layout_->root(), ratios);
  corvane::state::MonotonicTime now = now_ ? now_() : std::chrono::steady_clock::now();
  // Runs only when the shape is unchanged, so both lists describe the same splits. While zoomed,
  // splits_ is empty although the layout still has ratios, and the loop does nothing.
  for (size_t i = 0; i < splits_.size() && i < ratios.size(); ++i) {
    PaneSplitView* split = splits_[i];
    if (split->isDragging()) continue;
    // After a drag the split may still be waiting for its own ratio to come back; TakeRatio then
    // refuses other ones, so that older layouts do not pull the divider back.
    if (split->drag().TakeRatio(ratios[i], now)) split->SetRatio(ratios[i]);
  }
}

void PaneTreeView::LayOutContent() {
  if (content_ == nullptr) return;
  content_->setGeometry(rect());
  // Pre-order matters: an outer split view sizes its children before an inner one divides the size
  // it was given.
  for (PaneSplitView* split : splits_) split->LayoutByRatio();
  // Hidden widgets hear of their new size only once shown; the leaves'
  // own layout must not wait for that.
  for (const auto& [id, leaf] : leaves_) {
    if (leaf->parentWidget() != nullptr) leaf->LayOut();
  }
}

void PaneTreeView::resizeEvent(QResizeEvent*) { LayOutContent(); }

void PaneTreeView::CloseAll() {
  // Cancelled rather than ended, so that emptying the tree does not report half-typed titles.
  for (const auto& [id, leaf] : leaves_) leaf->strip().CancelRename();
  while (!surfaces_.empty()) CloseSurface(surfaces_.begin()->first);
  DropContent();
  for (auto& [id, leaf] : leaves_) Discard(leaf.release());
  leaves_.clear();
  // With no shape and no layout left, the next Apply plans from nothing and takes the rebuild
  // branch, even for the same layout as before.
  shape_.reset();
  layout_.reset();
}

QWidget* PaneTreeView::SurfaceForTab(const std::string& tab) const {
  auto it = surfaces_.find(tab);
  return it == surfaces_.end() ? nullptr : it->second.widget;
}

QWidget* PaneTreeView::FocusedSurface() const {
  if (!layout_) return nullptr;
  const v1::TabItem* tab = corvane::state::FocusedTab(*layout_);
  return tab == nullptr ? nullptr : SurfaceForTab(tab->id());
}

QWidget* PaneTreeView::SurfaceContaining(const QWidget* view) const {
  // Climbs from the view towards the tree, so the nearest surface above it wins. A null view, or
  // one with no surface on the way up, ends in null.
  for (const QWidget* w = view; w != nullptr && w != this; w = w->parentWidget()) {
    for (const auto& [tab, s] : surfaces_) {
      if (s.widget == w) return s.widget;
    }
  }
  return nullptr;
}

PaneLeafView* PaneTreeView::Leaf(const std::string& pane_id) const {
  auto it = leaves_.find(pane_id);
  return it == leaves_.end() ? nullptr : it->second.get();
}

void PaneTreeView::SetShowNumbers(bool show) {
  show_numbers_ = show;
  for (const auto& [id, leaf] : leaves_) {
    if (leaf->strip().show_numbers() != show) leaf->strip().SetShowNumbers(show);
  }
}

bool PaneTreeView::IsRenaming() const {
  return std::any_of(leaves_.begin(), leaves_.end(),
                     [](const auto& e) { return e.second->strip().editing().has_value(); });
}

void PaneTreeView::BeginRename(const std::string& tab) {
  if (!layout_) return;
  // An unknown tab returns before the loop below, so it does not disturb a rename already open
  // elsewhere.
  const v1::Pane* pane = corvane::state::PaneHolding(*layout_, tab);
  if (pane == nullptr) return;
  for (const auto& [id, leaf] : leaves_) {
    if (id != pane->id()) leaf->strip().EndRename();
  }
  if (PaneLeafView* own = Leaf(pane->id())) own->strip().BeginRename(tab);
}

void PaneTreeView::EndRename() {
  for (const auto& [id, leaf] : leaves_) leaf->strip().EndRename();
}

}  // namespace corvane::panes
