#include "app/Corvane/Usage/usage_table.h"

#include <QHeaderView>
#include <QStyledItemDelegate>

namespace corvane::usage {

namespace {

// Draws the project column's text moved right by the row's indent.
class IndentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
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
  for (int c = 1; c < 7; ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  setMinimumHeight(140);
  setMinimumWidth(180 + 6 * 60);
}

void UsageTable::Show(const std::vector<UsageRow>& rows) {
  // Sized to the contents once, after the fill: per cell it costs a pass
  // over every row, which for a year of many workspaces takes seconds.
  QHeaderView* header = horizontalHeader();
  for (int c = 1; c < 7; ++c) header->setSectionResizeMode(c, QHeaderView::Interactive);
  setUpdatesEnabled(false);
  setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < rowCount(); ++r) {
    const UsageRow& row = rows[static_cast<size_t>(r)];
    const std::string* cells[] = {&row.name, &row.tokens, &row.cache, &row.cost, &row.prs, &row.agent_time, &row.waited};
    for (int c = 0; c < 7; ++c) {
      auto* item = new QTableWidgetItem(QString::fromStdString(*cells[c]));
      item->setFlags(Qt::ItemIsEnabled);
      if (c == 0) {
        item->setData(kIndentRole, row.indent);
        item->setData(Qt::UserRole, QString::fromStdString(row.id));
      }
      setItem(r, c, item);
    }
  }
  for (int c = 1; c < 7; ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  setUpdatesEnabled(true);
}

}  // namespace corvane::usage
