// ElidedLabel: a one-line plain-text label that asks for room for its
// whole text and, given less, shows it shortened with "…" where its mode
// says, keeping the whole text for its tooltip-free readers.
//
//   auto* name = new ElidedLabel(Qt::ElideMiddle);
//   name->SetFullText(QString::fromStdString(title));
//
// Main thread.
#ifndef CORVANE_WINDOW_ELIDED_LABEL_H_
#define CORVANE_WINDOW_ELIDED_LABEL_H_

#include <QLabel>

namespace corvane::window {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

  void SetFullText(const QString& text);
  const QString& full_text() const { return full_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The width of "x…x" in font: the least an elided text is given.
  static int LeastWidth(const QFont& font);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Elide();
  // Layouts ask for the hints many times; the widths change only with the
  // text or the font.
  void Measure();

  Qt::TextElideMode mode_;
  QString full_;
  qreal full_advance_ = 0;
  int full_width_ = 0;
  int least_width_ = 0;
  int height_ = 0;
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_ELIDED_LABEL_H_
