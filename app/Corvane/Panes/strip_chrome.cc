/*
 * Derives colours and fonts from a widget's own palette and font, and paints a button by hand from
 * its icon alone, without the style's frame.
 */
#include "app/Corvane/Panes/strip_chrome.h"

#include <QPainter>

namespace corvane::panes {

QColor PrimaryColor(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

QColor SecondaryColor(const QWidget* w) { return FadedColor(PrimaryColor(w), 0.6); }

QColor FadedColor(QColor c, qreal alpha) {
  // Scales the existing opacity: 0.5 faded by 0.6 becomes 0.3.
  c.setAlphaF(c.alphaF() * alpha);
  return c;
}

QFont PixelFont(const QWidget* w, int pixels, QFont::Weight weight) {
  QFont font = w->font();
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

PlatterButton::PlatterButton(qreal radius, QWidget* parent) : QToolButton(parent), radius_(radius) {
  // Makes Qt repaint on enter and leave, which the underMouse test in paintEvent relies on.
  setAttribute(Qt::WA_Hover);
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
}

void PlatterButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (underMouse() && isEnabled()) {
    p.setPen(Qt::NoPen);
    p.setBrush(FadedColor(PrimaryColor(this), 0.1));
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
  }
  const QPixmap pixmap = icon().pixmap(iconSize(), devicePixelRatioF(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
  // Back to logical units: 32 pixels at ratio 2 draw 16 wide, at x 4 in a button 24 wide.
  const QSizeF drawn = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
  p.drawPixmap(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), pixmap);
}

}  // namespace corvane::panes
