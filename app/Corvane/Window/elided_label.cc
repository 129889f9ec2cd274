#include "app/Corvane/Window/elided_label.h"

#include <QEvent>
#include <QPainter>

namespace corvane::window {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QWidget(parent), mode_(mode) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::SetText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  updateGeometry();
  UpdateTooltip();
  update();
}

QString ElidedLabel::ShownText() const { return fontMetrics().elidedText(text_, mode_, width()); }

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics m = fontMetrics();
  return {m.horizontalAdvance(text_), m.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics m = fontMetrics();
  return {m.horizontalAdvance(QStringLiteral("\u2026")) * 3, m.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ShownText());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateTooltip();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    updateGeometry();
    UpdateTooltip();
  }
}

void ElidedLabel::UpdateTooltip() { setToolTip(ShownText() == text_ ? QString() : text_); }

}  // namespace corvane::window
