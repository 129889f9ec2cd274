/*
 * Lays out two child widgets around a thin divider and turns mouse drags on that divider into
 * ratio reports. A resize or LayoutByRatio derives the geometry from ratio_, while a drag goes the
 * other way: it places the children first and then derives ratio_ from the position. Both paths
 * end in Place, which also moves the handle. The handle is a plain child widget whose paint and
 * mouse events arrive through eventFilter. DividerRect is read back from the first child's
 * geometry, so the children must be placed before the handle.
 */
#include "app/Corvane/Panes/pane_split_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace corvane::panes {

namespace v1 = corvane::v1;
using corvane::state::DividerDrag;

PaneSplitView::PaneSplitView(v1::SplitDirection direction, double ratio, std::vector<uint32_t> path, Clock now,
                             QWidget* parent)
    : QWidget(parent),
      stacked_(direction == v1::SPLIT_DIRECTION_VERTICAL),
      ratio_(ratio),
      path_(std::move(path)),
      now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })),
      handle_(new QWidget(this)) {
  handle_->setCursor(stacked_ ? Qt::SplitVCursor : Qt::SplitHCursor);
  handle_->installEventFilter(this);
  handle_->hide();
}

QList<QWidget*> PaneSplitView::Children() const {
  QList<QWidget*> children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  // The handle is a direct child too; left in, it would break every test for exactly two children.
  children.removeOne(handle_);
  return children;
}

int PaneSplitView::Length() const { return stacked_ ? height() : width(); }

int PaneSplitView::Available() const { return std::max(Length() - kDividerThickness, 0); }

void PaneSplitView::LayoutByRatio() {
  QList<QWidget*> children = Children();
  if (children.size() != 2) {
    if (!children.isEmpty()) children.front()->setGeometry(rect());
    PlaceHandle();
    return;
  }
  Place(corvane::state::PlaceByRatio(Available(), ratio_).first);
}

void PaneSplitView::Place(int first) {
  QList<QWidget*> children = Children();
  if (children.size() != 2) return;
  // The second child takes the remainder, so rounding leaves no gap: 802 wide shares 801, and a
  // first of 401 leaves 400.
  int second = Available() - first;
  if (stacked_) {
    children[0]->setGeometry(0, 0, width(), first);
    children[1]->setGeometry(0, first + kDividerThickness, width(), second);
  } else {
    children[0]->setGeometry(0, 0, first, height());
    children[1]->setGeometry(first + kDividerThickness, 0, second, height());
  }
  PlaceHandle();
}

void PaneSplitView::PlaceHandle() {
  QRect divider = DividerRect();
  if (divider.isEmpty()) {
    handle_->hide();
    return;
  }
  QMargins grab = stacked_ ? QMargins(0, kGrabMargin, 0, kGrabMargin) : QMargins(kGrabMargin, 0, kGrabMargin, 0);
  // A divider at x = 500 gets a handle from 498 to 502, clipped at the view's edges.
  handle_->setGeometry((divider + grab) & rect());
  // A child added later would stack above the handle and take its presses.
  if (children().last() != handle_) handle_->raise();
  handle_->show();
  handle_->update();
}

void PaneSplitView::PaintHandle() {
  QPainter p(handle_);
  p.fillRect(DividerRect().translated(-handle_->pos()), palette().color(QPalette::Mid));
}

QRect PaneSplitView::DividerRect() const {
  QList<QWidget*> children = Children();
  if (children.size() != 2) return {};
  QRect first = children[0]->geometry();
  // QRect::bottom() is the last row inside the rectangle, hence the + 1.
  if (stacked_) return QRect(0, first.bottom() + 1, width(), kDividerThickness);
  return QRect(first.right() + 1, 0, kDividerThickness, height());
}

void PaneSplitView::resizeEvent(QResizeEvent*) { LayoutByRatio(); }

bool PaneSplitView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != handle_) return false;
  switch (event->type()) {
    case QEvent::Paint:
      PaintHandle();
      return true;
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      // Points are mapped to this view because the handle itself moves during a drag.
      return Press(e, handle_->mapToParent(e->position().toPoint()));
    }
    case QEvent::MouseMove:
      Move(handle_->mapToParent(static_cast<QMouseEvent*>(event)->position().toPoint()));
      return true;
    case QEvent::MouseButtonRelease:
      Release(static_cast<QMouseEvent*>(event));
      return true;
    default:
      return false;
  }
}

bool PaneSplitView::Press(QMouseEvent* event, QPoint at) {
  QRect divider = DividerRect();
  if (event->button() != Qt::LeftButton || divider.isEmpty()) return false;
  // A new drag forgets any echo an earlier one still awaited.
  drag_ = DividerDrag{};
  drag_.start = ratio_;
  dragging_ = true;
  // Pressing at 502 with the divider at 500 stores 2, so a move to 602 puts it at 600 without a
  // jump.
  grab_offset_ = stacked_ ? at.y() - divider.top() : at.x() - divider.left();
  return true;
}

void PaneSplitView::Move(QPoint at) {
  if (!dragging_) return;
  int proposed = (stacked_ ? at.y() : at.x()) - grab_offset_;
  int available = Available();
  int first = std::min(std::max(proposed, corvane::state::MinDividerPosition(available)),
                       corvane::state::MaxDividerPosition(available));
  Place(first);
  // Without two children or shared length, ratio_ keeps its last value.
  if (Children().size() != 2 || Length() <= kDividerThickness) return;
  ratio_ = corvane::state::DraggedRatio(first, available);
  Report(drag_.Move(ratio_, now_()));
}

void PaneSplitView::Release(QMouseEvent* event) {
  // Releasing another button leaves the drag running.
  if (!dragging_ || event->button() != Qt::LeftButton) return;
  dragging_ = false;
  Report(drag_.End(ratio_, now_()));
}

void PaneSplitView::Report(std::optional<double> ratio) {
  if (ratio && on_resize) on_resize(path_, *ratio);
}

}  // namespace corvane::panes
