// ElidedLabel: one line of plain text that shortens itself with "…" to the
// width it is given, at the end or in the middle (branch and ref names keep
// both ends). The whole text is its tooltip while shortened, and its
// accessible name (set again by each SetText).
//
//   auto* branch = new ElidedLabel(Qt::ElideMiddle);
//   branch->SetText(QString::fromStdString(VisibleText::Escape(name)));
//
// Never interprets the text as markup. Main thread only.
#ifndef CORVANE_WINDOW_ELIDED_LABEL_H_
#define CORVANE_WINDOW_ELIDED_LABEL_H_

#include <QString>
#include <QWidget>

namespace corvane::window {

class ElidedLabel : public QWidget {
  Q_OBJECT

 public:
  explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

  void SetText(const QString& text);
  const QString& text() const { return text_; }
  // The text as drawn at the current width.
  QString ShownText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void UpdateTooltip();

  Qt::TextElideMode mode_;
  QString text_;
};

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_ELIDED_LABEL_H_
