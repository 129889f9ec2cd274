/*
 * Keeps one pane's strip and tab surfaces in step with the layout. Show brings the strip up to
 * date, settles any rename in progress, then swaps the surfaces, and ends in LayOut, which a
 * resize also runs. Surfaces move between leaves by a change of parent, so the parent tells which
 * leaf holds one now.
 */
#include "app/Corvane/Panes/pane_leaf_view.h"

#include <algorithm>

namespace corvane::panes {

namespace v1 = corvane::v1;

namespace {

// Compares id, session and title in order; a mere reordering counts as a change.
bool SameTabs(const std::vector<v1::TabItem>& held, const v1::Pane& pane) {
  if (held.size() != static_cast<size_t>(pane.tabs_size())) return false;
  for (size_t i = 0; i < held.size(); ++i) {
    const v1::TabItem& a = held[i];
    const v1::TabItem& b = pane.tabs(static_cast<int>(i));
    if (a.id() != b.id() || a.session_id() != b.session_id() || a.title() != b.title()) return false;
  }
  return true;
}

bool HasTab(const v1::Pane& pane, const std::string& tab) {
  return std::any_of(pane.tabs().begin(), pane.tabs().end(), [&](const v1::TabItem& t) { return t.id() == tab; });
}

}  // namespace

PaneLeafView::PaneLeafView(std::string pane_id, std::unique_ptr<PaneStrip> strip)
    : pane_id_(std::move(pane_id)), strip_(std::move(strip)) {
  strip_->widget()->setParent(this);
  strip_->widget()->show();
}

// The strip's widget is the strip's own; it leaves before QWidget would
// delete it as a child.
PaneLeafView::~PaneLeafView() { strip_->widget()->setParent(nullptr); }

void PaneLeafView::Show(const v1::Pane& pane, Surfaces surfaces, bool focused) {
  PaneStrip& s = *strip_;
  if (!SameTabs(s.tabs(), pane)) s.SetTabs({pane.tabs().begin(), pane.tabs().end()});
  // Settled before selection and focus are set below, because the tests need the strip's old
  // values. A rename whose tab is gone is cancelled; one left by selecting a third tab or by
  // losing focus is ended. Selecting the tab being renamed lets it go on.
  if (std::optional<std::string> editing = s.editing()) {
    if (!HasTab(pane, *editing)) {
      s.CancelRename();
    } else if (pane.selected_tab() != s.selected() && pane.selected_tab() != *editing) {
      s.EndRename();
    } else if (s.focused() && !focused) {
      s.EndRename();
    }
  }
  if (s.selected() != pane.selected_tab()) s.SetSelected(pane.selected_tab());
  if (s.focused() != focused) s.SetFocused(focused);

  for (const auto& [tab, surface] : surfaces_) {
    bool kept = std::any_of(surfaces.begin(), surfaces.end(), [&](const auto& e) { return e.first == tab; });
    // A surface another leaf has taken already has that leaf as parent and must not be pulled out
    // of it.
    if (!kept && surface->parentWidget() == this) surface->setParent(nullptr);
  }
  surfaces_ = std::move(surfaces);
  for (const auto& [tab, surface] : surfaces_) {
    if (surface->parentWidget() != this) {
      surface->setParent(this);
      // A newly adopted child would lie on top of the strip.
      surface->stackUnder(strip_->widget());
    }
    surface->setVisible(tab == pane.selected_tab());
  }
  LayOut();
}

QRect PaneLeafView::SurfaceRect() const {
  int h = std::max(height() - kStripHeight, 0);
  // At height 500 this is y 30 and height 470; at height 20 it is y 20 and height 0.
  return QRect(0, height() - h, width(), h);
}

void PaneLeafView::LayOut() {
  // At height 20 the strip starts at -10, so its lower 20 pixels show.
  strip_->widget()->setGeometry(0, std::min(0, height() - kStripHeight), width(), kStripHeight);
  QRect rest = SurfaceRect();
  for (const auto& [tab, surface] : surfaces_) {
    if (surface->parentWidget() == this) surface->setGeometry(rest);
  }
}

void PaneLeafView::resizeEvent(QResizeEvent*) { LayOut(); }

}  // namespace corvane::panes
