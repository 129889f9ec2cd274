// SidebarDelegate: paints the sidebar's items from the row data.
//
// Project headers: the name, a chevron shown while hovered, the counts the
// project lends to the groups above and its review text, and, when folded,
// a summary line with a dot; a project whose every workspace is shown above
// gets one compact line with the dot instead. The other groups: their title
// (Needs attention with an orange dot). Workspace rows: the branch symbol in
// the pull request's colour with its CI dot (the fold chevron while hovered,
// when the row has session rows), the title, the slot, badge or dot, and a
// detail line whose marks drop the git marks, then the pull request's
// number, where the width is short. Session rows: an indented small dot,
// the title and the note of an ended session.
//
//   tree->setItemDelegate(new SidebarDelegate(tree));
//
// Each item's painting is kept, keyed on everything it shows
// (SidebarPaintKey), from the second time that look is painted, and drawn
// again while it is unchanged: hovering, selecting and scrolling repaint
// rows whose look is unchanged, while a look a burst of daemon events
// shows once is painted in place. The kept paintings are bounded and
// dropped on a new palette or font.
//
// Works only over a SidebarItemModel. Colour roles map to the widget's
// palette and a few fixed hues. Main thread only.
#ifndef CORVANE_SIDEBAR_SIDEBAR_DELEGATE_H_
#define CORVANE_SIDEBAR_SIDEBAR_DELEGATE_H_

#include <QByteArray>
#include <QCache>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QSet>
#include <QStyledItemDelegate>
#include <vector>

#include "app/Corvane/Sidebar/sidebar_row.h"
#include "app/Corvane/Sidebar/text_measures.h"

namespace corvane::sidebar {

class SidebarItemModel;

class SidebarDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  static constexpr int kHeaderHeight = 28;   // a header's first line
  static constexpr int kSummaryHeight = 20;  // a folded project's summary line; the compact header
  static constexpr int kFirstPad = 6;        // above the list's first header
  static constexpr int kRowHeight = 24;
  static constexpr int kDetailRowHeight = 38;
  static constexpr int kSessionRowHeight = 20;
  static constexpr int kPad = 6;
  static constexpr int kLeading = 12;  // the branch symbol's or chevron's column
  static constexpr int kSessionIndent = 22;

  // The colour of a role on a palette.
  static QColor ColorOf(corvane::state::DotColor color, const QPalette& palette);
  static QColor ColorOf(MarkColor color, const QPalette& palette);
  // The marks as a detail line ends them: the operation alone, else
  // arrows for the upstream and base counts and a cloud for a branch never
  // pushed. The window's diff item shows the same.
  static QString MarksText(const GitMarks& git);

  // The detail line's marks that fit a line of that width beside a text of
  // text_width: with the number and the git marks, with the number alone,
  // or neither.
  static std::vector<SidebarRow::Mark> FittingMarks(const Row& row, TextMeasures& measures, int width,
                                                    int text_width);
  // The width the marks take.
  static int MarksWidth(const std::vector<SidebarRow::Mark>& marks, TextMeasures& measures);

  // The rectangle of a workspace row's leading column within its item.
  static QRect LeadingRect(const QRect& item);

  // Paints from a kept painting of the item while nothing it shows has
  // changed, else paints it afresh, and keeps that when the look was
  // painted before.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Whether paint keeps and reuses paintings (on by default); off paints
  // every item afresh, as tests compare.
  void SetCacheEnabled(bool enabled) { cache_enabled_ = enabled; }
  // The paintings kept.
  int CachedCount() const { return static_cast<int>(cache_.count()); }

 private:
  void PaintItem(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                 const SidebarItemModel& model, TimePoint now) const;

  static constexpr int kCacheKilobytes = 12 * 1024;
  static constexpr qsizetype kMaxSeen = 4096;

  bool cache_enabled_ = true;
  // Least recently used paintings go first; cost in kilobytes.
  mutable QCache<QByteArray, QPixmap> cache_{kCacheKilobytes};
  // The hashes of the looks painted once and not kept; cleared when full.
  mutable QSet<size_t> seen_;
  mutable qint64 palette_key_ = 0;
  mutable QFont font_;
};

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_SIDEBAR_DELEGATE_H_
