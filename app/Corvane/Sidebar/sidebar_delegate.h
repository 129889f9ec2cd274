// SidebarDelegate: paints the sidebar's items from the row data: section
// headers (title, the hoisted counts of a project, the fold chevron) and
// workspace and session rows (the dot with its halo, the title, the
// trailing slot, badge or dot, and the detail line cut to the room left).
//
//   tree->setItemDelegate(new SidebarDelegate(tree));
//
// Works only over a SidebarItemModel. Colour roles map to the widget's
// palette and a few fixed hues. Main thread only.
#ifndef CORVANE_SIDEBAR_SIDEBAR_DELEGATE_H_
#define CORVANE_SIDEBAR_SIDEBAR_DELEGATE_H_

#include <QColor>
#include <QStyledItemDelegate>

#include "app/Corvane/Sidebar/sidebar_row.h"

namespace corvane::sidebar {

class SidebarDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  static constexpr int kHeaderHeight = 24;
  static constexpr int kRowHeight = 24;
  static constexpr int kDetailRowHeight = 38;

  // The colour of a role on a palette.
  static QColor ColorOf(corvane::state::DotColor color, const QPalette& palette);
  static QColor ColorOf(MarkColor color, const QPalette& palette);
  // The marks as a detail line ends them: the operation alone, else
  // arrows for the upstream and base counts and a cloud for a branch never
  // pushed. The window's diff item shows the same.
  static QString MarksText(const GitMarks& git);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_SIDEBAR_DELEGATE_H_
