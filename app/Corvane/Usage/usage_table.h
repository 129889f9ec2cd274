// UsageTable: the usage of each project with its workspaces indented under
// it (16 pixels a level, in the "Project" column only). Every cell is a
// ready-made text shown as it is; no selection, no sorting. It is as tall
// as its header and all its rows, at least 140, with no vertical scroll
// bar of its own: the page around it scrolls.
//
//   auto* table = new UsageTable(parent);
//   table->Show(model.Rows());
//
// Main thread only.
#ifndef CORVANE_USAGE_USAGE_TABLE_H_
#define CORVANE_USAGE_USAGE_TABLE_H_

#include <QTableWidget>
#include <vector>

#include "app/Corvane/Usage/usage_model.h"

namespace corvane::usage {

class UsageTable : public QTableWidget {
  Q_OBJECT

 public:
  // The item data role that holds a row's indent level.
  static constexpr int kIndentRole = Qt::UserRole + 1;
  static constexpr int kIndentStep = 16;

  explicit UsageTable(QWidget* parent = nullptr);

  void Show(const std::vector<UsageRow>& rows);

  // The height that shows the header and every row.
  int FullHeight() const;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FitHeight();
};

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_USAGE_TABLE_H_
