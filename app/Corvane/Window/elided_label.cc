#include "app/Corvane/Window/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QtMath>
#include <vector>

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
  const QFontMetricsF metrics(font());
  // Exact, so that Elide can tell when the whole text fits without
  // shaping it again.
  full_advance_ = full_.isEmpty() ? 0 : metrics.horizontalAdvance(full_);
  full_width_ = qRound(full_advance_);
  least_width_ = LeastWidth(font());
  height_ = QFontMetrics(font()).height();
}

int ElidedLabel::LeastWidth(const QFont& font) {
  // The same few fonts serve every label of a list.
  struct Known {
    QFont font;
    int width;
  };
  static std::vector<Known> known;
  for (const Known& k : known) {
    if (k.font == font) return k.width;
  }
  if (known.size() == 16) known.erase(known.begin());
  known.push_back({font, QFontMetrics(font).horizontalAdvance(QStringLiteral("x…x"))});
  return known.back().width;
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
  const int room = contentsRect().width();
  // Text that fits is shown whole, which is what eliding it would give.
  const QString shown = full_advance_ <= room ? full_ : fontMetrics().elidedText(full_, mode_, room);
  if (shown != QLabel::text()) setText(shown);
}

}  // namespace corvane::window
