// WrappingRow: a layout that puts its items side by side at their preferred
// sizes and starts a new line when the next one would pass the width. An
// item first on its line stays there however wide it is; one that ends
// exactly at the width stays on the line. The same spacing lies between
// neighbours and between lines; a line is as high as its tallest item.
//
//   auto* chips = new WrappingRow(4);
//   chips->addWidget(new Chip(...));
//   parent->setLayout(chips);   // its height follows its width
//
// Main thread only (a QLayout); Arrange is pure.
#ifndef CORVANE_WINDOW_WRAPPING_ROW_H_
#define CORVANE_WINDOW_WRAPPING_ROW_H_

#include <QLayout>
#include <QList>
#include <QPoint>
#include <QSize>
#include <vector>

namespace corvane::window {

class WrappingRow : public QLayout {
 public:
  struct Arrangement {
    QSize size;
    std::vector<QPoint> origins;  // one per item, in order
  };
  // width < 0: no limit.
  static Arrangement Arrange(int width, const std::vector<QSize>& sizes, int spacing);

  explicit WrappingRow(int spacing, QWidget* parent = nullptr);
  ~WrappingRow() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;

 private:
  std::vector<QSize> Sizes() const;

  int gap_;
  QList<QLayoutItem*> items_;
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_WRAPPING_ROW_H_
