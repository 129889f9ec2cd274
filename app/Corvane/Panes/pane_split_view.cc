#include "app/Corvane/Panes/pane_split_view.h"

#include <QChildEvent>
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
      now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {
  setCursor(stacked_ ? Qt::SplitVCursor : Qt::SplitHCursor);
}

QList<QWidget*> PaneSplitView::Children() const { return findChildren<QWidget*>(Qt::FindDirectChildrenOnly); }

int PaneSplitView::Length() const { return stacked_ ? height() : width(); }

int PaneSplitView::Available() const { return std::max(Length() - kDividerThickness, 0); }

void PaneSplitView::LayoutByRatio() {
  QList<QWidget*> children = Children();
  if (children.size() != 2) {
    if (!children.isEmpty()) children.front()->setGeometry(rect());
    return;
  }
  Place(corvane::state::PlaceByRatio(Available(), ratio_).first);
}

void PaneSplitView::Place(int first) {
  QList<QWidget*> children = Children();
  if (children.size() != 2) return;
  int second = Available() - first;
  if (stacked_) {
    children[0]->setGeometry(0, 0, width(), first);
    children[1]->setGeometry(0, first + kDividerThickness, width(), second);
  } else {
    children[0]->setGeometry(0, 0, first, height());
    children[1]->setGeometry(first + kDividerThickness, 0, second, height());
  }
  update(DividerRect());
}

QRect PaneSplitView::DividerRect() const {
  QList<QWidget*> children = Children();
  if (children.size() != 2) return {};
  QRect first = children[0]->geometry();
  if (stacked_) return QRect(0, first.bottom() + 1, width(), kDividerThickness);
  return QRect(first.right() + 1, 0, kDividerThickness, height());
}

void PaneSplitView::resizeEvent(QResizeEvent*) { LayoutByRatio(); }

void PaneSplitView::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  if (event->added() || event->removed()) update();
}

void PaneSplitView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(DividerRect(), palette().color(QPalette::Mid));
}

void PaneSplitView::mousePressEvent(QMouseEvent* event) {
  QRect divider = DividerRect();
  if (event->button() != Qt::LeftButton || divider.isEmpty()) {
    event->ignore();
    return;
  }
  // A new drag forgets any echo an earlier one still awaited.
  drag_ = DividerDrag{.start = ratio_};
  dragging_ = true;
  QPoint at = event->position().toPoint();
  grab_offset_ = stacked_ ? at.y() - divider.top() : at.x() - divider.left();
  event->accept();
}

void PaneSplitView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  QPoint at = event->position().toPoint();
  int proposed = (stacked_ ? at.y() : at.x()) - grab_offset_;
  int available = Available();
  int first = std::min(std::max(proposed, corvane::state::MinDividerPosition(available)),
                       corvane::state::MaxDividerPosition(available));
  Place(first);
  if (Children().size() != 2 || Length() <= kDividerThickness) return;
  ratio_ = corvane::state::DraggedRatio(first, available);
  Report(drag_.Move(ratio_, now_()));
}

void PaneSplitView::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_ || event->button() != Qt::LeftButton) return;
  dragging_ = false;
  Report(drag_.End(ratio_, now_()));
}

void PaneSplitView::Report(std::optional<double> ratio) {
  if (ratio && on_resize) on_resize(path_, *ratio);
}

}  // namespace corvane::panes
