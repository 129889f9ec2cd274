/*
 * Fills a read-only table of seven columns from the usage rows and asks for enough height to show
 * every row, since its own vertical scroll bar is off. Show measures the texts, replaces the
 * cells, sets the column widths and then refits the height; a change of width refits it too. Each
 * row's indent travels as item data under kIndentRole to the first column's delegate, which turns
 * it into pixels.
 */
#include "app/Corvane/Usage/usage_table.h"

#include <QHeaderView>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

namespace corvane::usage {

namespace {

// Draws the project column's text moved right by the row's indent.
class IndentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // Only the left edge moves, so the text still ends at the column's right edge. An item without
    // the role reads as 0 and stays put.
    option->rect.adjust(index.data(UsageTable::kIndentRole).toInt() * UsageTable::kIndentStep, 0, 0, 0);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    return size + QSize(index.data(UsageTable::kIndentRole).toInt() * UsageTable::kIndentStep, 0);
  }
};

}  // namespace

UsageTable::UsageTable(QWidget* parent) : QTableWidget(parent) {
  setColumnCount(7);
  setHorizontalHeaderLabels({QStringLiteral("Project"), QStringLiteral("Tokens"), QStringLiteral("Cache"),
                             QStringLiteral("Cost"), QStringLiteral("PRs"), QStringLiteral("Agent time"),
                             QStringLiteral("Waited on you")});
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::NoFocus);
  setSortingEnabled(false);
  verticalHeader()->hide();
  setItemDelegateForColumn(0, new IndentDelegate(this));
  QHeaderView* header = horizontalHeader();
  header->setSectionsClickable(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  header->setMinimumSectionSize(60);
  // Interactive sections keep the widths that Show sets with resizeSection, while column 0
  // stretches over what is left.
  for (int c = 1; c < 7; ++c) header->setSectionResizeMode(c, QHeaderView::Interactive);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMinimumWidth(180 + 6 * 60);
  FitHeight();
}

// The hidden vertical header still holds the row heights. With a frame of 1, a header of 24 and
// rows of 30, ten rows give 2 + 24 + 300 = 326; three give 116, raised to 140.
int UsageTable::FullHeight() const {
  int height = 2 * frameWidth() + horizontalHeader()->sizeHint().height() + verticalHeader()->length();
  // Columns wider than the table scroll sideways, under the rows.
  if (horizontalHeader()->length() > viewport()->width()) height += horizontalScrollBar()->sizeHint().height();
  return std::max(140, height);
}

QSize UsageTable::sizeHint() const { return QSize(QTableWidget::sizeHint().width(), FullHeight()); }

void UsageTable::FitHeight() {
  setMinimumHeight(FullHeight());
  updateGeometry();
}

// A narrower table may need the sideways bar; only its height changes.
void UsageTable::resizeEvent(QResizeEvent* event) {
  QTableWidget::resizeEvent(event);
  // FitHeight can itself change the height, so resizes in height alone are passed over.
  if (event->size().width() != event->oldSize().width()) FitHeight();
}

void UsageTable::Show(const std::vector<UsageRow>& rows) {
  // The number columns are sized here from the plain texts: the header's
  // own sizing to contents asks the delegate for every cell at each layout,
  // a quarter of a large report's reload.
  QHeaderView* header = horizontalHeader();
  const QFontMetrics metrics(font());
  const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
  int widths[7] = {};
  // Starting from the header's hints keeps each number column at least as wide as its title.
  for (int c = 1; c < 7; ++c) widths[c] = header->sectionSizeHint(c);
  setUpdatesEnabled(false);
  setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < rowCount(); ++r) {
    const UsageRow& row = rows[static_cast<size_t>(r)];
    // The order must match the header labels set in the constructor.
    const std::string* cells[] = {&row.name, &row.tokens, &row.cache, &row.cost, &row.prs, &row.agent_time, &row.waited};
    for (int c = 0; c < 7; ++c) {
      QString text = QString::fromStdString(*cells[c]);
      if (c > 0) widths[c] = std::max(widths[c], metrics.horizontalAdvance(text) + margin);
      auto* item = new QTableWidgetItem(text);
      item->setFlags(Qt::ItemIsEnabled);
      if (c == 0) {
        item->setData(kIndentRole, row.indent);
        item->setData(Qt::UserRole, QString::fromStdString(row.id));
      }
      // The table takes ownership of the item and deletes the one it replaces, so Show can be
      // called repeatedly.
      setItem(r, c, item);
    }
  }
  for (int c = 1; c < 7; ++c) header->resizeSection(c, widths[c]);
  setUpdatesEnabled(true);
  // Must follow the resizing of the columns, whose total width decides whether the sideways bar
  // needs room.
  FitHeight();
}

}  // namespace corvane::usage
