#include "app/Corvane/Window/elided_label.h"

#include <QEvent>
#include <QFontMetrics>

namespace corvane::window {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  Measure();
}

void ElidedLabel::SetFullText(const QString& text) {
  if (text == full_ && !QLabel::text().isEmpty()) return;
  full_ = text;
  Measure();
  updateGeometry();
  Elide();
}

void ElidedLabel::Measure() {
  const QFontMetrics metrics = fontMetrics();
  full_width_ = metrics.horizontalAdvance(full_);
  least_width_ = metrics.horizontalAdvance(QStringLiteral("x…x"));
  height_ = metrics.height();
}

QSize ElidedLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  return QSize(full_width_ + m.left() + m.right() + 1, height_ + m.top() + m.bottom());
}

QSize ElidedLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  return QSize(std::min(sizeHint().width(), least_width_), height_ + m.top() + m.bottom());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

void ElidedLabel::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  Elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    Measure();
    updateGeometry();
    Elide();
  }
}

void ElidedLabel::Elide() {
  // Until shown its width is not yet its own; showing it elides. Lists
  // make many before any is laid out.
  if (!isVisible()) {
    if (full_ != QLabel::text()) setText(full_);
    return;
  }
  const QString shown = fontMetrics().elidedText(full_, mode_, contentsRect().width());
  if (shown != QLabel::text()) setText(shown);
}

}  // namespace corvane::window
