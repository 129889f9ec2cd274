/*
 * Paints the warning triangle on a transparent pixmap, then erases the bar and dot of its mark so
 * that the background shows through.
 */
#include "app/Corvane/Connection/warning_glyph.h"

#include <QPainter>
#include <QPainterPath>

namespace corvane::connection {

QPixmap WarningGlyph(qreal device_pixel_ratio) {
  const QSizeF size(14, 13);
  // The pixmap is sized in device pixels, 28 by 26 at ratio 2, while the painting below keeps to
  // 14 by 13 coordinates.
  QPixmap pixmap((size * device_pixel_ratio).toSize());
  pixmap.setDevicePixelRatio(device_pixel_ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath triangle;
  triangle.moveTo(7, 0.5);
  triangle.lineTo(13.5, 12.5);
  triangle.lineTo(0.5, 12.5);
  triangle.closeSubpath();
  painter.fillPath(triangle, kSystemOrange);
  // The mark is cut out of the fill, as the filled symbol draws it.
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  painter.fillRect(QRectF(6.25, 4, 1.5, 5), Qt::black);
  painter.setBrush(Qt::black);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPointF(7, 10.6), 0.9, 0.9);
  return pixmap;
}

}  // namespace corvane::connection
