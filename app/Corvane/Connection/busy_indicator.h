// BusyIndicator: a small spinning ring of dots for work whose end is not
// known, as the capsule and the daemon pane show beside a running restart.
// It turns only while visible.
//
//   auto* busy = new BusyIndicator(parent);
//   busy->setVisible(model.restarting());
//
// Main thread only, like every widget.
#ifndef CORVANE_CONNECTION_BUSY_INDICATOR_H_
#define CORVANE_CONNECTION_BUSY_INDICATOR_H_

#include <QTimer>
#include <QWidget>

namespace corvane::connection {

class BusyIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit BusyIndicator(QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  int step_ = 0;
};

}  // namespace corvane::connection

#endif  // CORVANE_CONNECTION_BUSY_INDICATOR_H_
