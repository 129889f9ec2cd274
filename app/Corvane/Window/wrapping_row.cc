/*
 * Positions are worked out afresh on each call: Sizes asks the items, Arrange wraps those sizes
 * into origins and a total size. The hints, heightForWidth and setGeometry all go through this
 * pair, so the height reported for a width is the one laid out at it.
 */
#include "app/Corvane/Window/wrapping_row.h"

#include <QWidget>
#include <algorithm>

namespace corvane::window {

WrappingRow::Arrangement WrappingRow::Arrange(int width, const std::vector<QSize>& sizes, int spacing) {
  Arrangement out{QSize(0, 0), {}};
  int x = 0, y = 0, line = 0, max_x = 0;
  for (const QSize& s : sizes) {
    // With width 100, spacing 4 and items 48 wide, the second ends at 52 + 48 = 100 and stays; the
    // third would start at 104 and wraps.
    if (x > 0 && width >= 0 && x + s.width() > width) {
      y += line + spacing;
      line = 0;
      x = 0;
    }
    out.origins.emplace_back(x, y);
    line = std::max(line, s.height());
    x += s.width() + spacing;
    // x already includes the gap after this item, which is no part of the line's width.
    max_x = std::max(max_x, x - spacing);
  }
  if (sizes.empty()) return out;
  out.size = QSize(width >= 0 ? std::min(width, max_x) : max_x, y + line);
  return out;
}

WrappingRow::WrappingRow(int spacing, QWidget* parent) : QLayout(parent), gap_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

WrappingRow::~WrappingRow() { qDeleteAll(items_); }

void WrappingRow::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* WrappingRow::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_[index] : nullptr; }

QLayoutItem* WrappingRow::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

std::vector<QSize> WrappingRow::Sizes() const {
  std::vector<QSize> sizes;
  // An empty item keeps a 0x0 entry, so that indexes here and in Arrange's origins still match
  // items_.
  for (QLayoutItem* item : items_) sizes.push_back(item->isEmpty() ? QSize(0, 0) : item->sizeHint());
  return sizes;
}

QSize WrappingRow::sizeHint() const { return Arrange(-1, Sizes(), gap_).size; }

QSize WrappingRow::minimumSize() const {
  // As narrow as the widest item; as high as that width needs.
  int widest = 0;
  for (const QSize& s : Sizes()) widest = std::max(widest, s.width());
  return QSize(widest, heightForWidth(widest));
}

int WrappingRow::heightForWidth(int width) const { return Arrange(width, Sizes(), gap_).size.height(); }

void WrappingRow::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  std::vector<QSize> sizes = Sizes();
  Arrangement a = Arrange(rect.width(), sizes, gap_);
  for (int i = 0; i < items_.size(); ++i) {
    items_[i]->setGeometry(QRect(rect.topLeft() + a.origins[i], sizes[i]));
  }
}

}  // namespace corvane::window
