/*
 * Renders a named SVG resource into a pixmap of one colour and wraps such pixmaps in icons. Pixmap
 * does the work: it refuses names missing from Names, looks in QPixmapCache, and otherwise draws
 * the file and recolours it. Icon calls it for two pixel densities, each in a normal and a faded
 * colour.
 */
#include "app/Corvane/Panes/glyphs.h"

#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <algorithm>

namespace corvane::panes {

namespace {

QString ResourcePath(std::string_view name) {
  return QStringLiteral(":/corvane/glyphs/") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
         QStringLiteral(".svg");
}

}  // namespace

const std::vector<std::string>& Glyphs::Names() {
  // Has checks against this list, so a new SVG stays undrawn until its name is added here.
  static const std::vector<std::string> names = {
      "terminal", "sparkle", "circle.hexagongrid", "cpu", "plus", "chevron.up", "chevron.down", "xmark", "circle.fill", "circle",
      // The window toolbar and header.
      "chevron.backward", "chevron.forward", "sidebar.left", "sidebar.right", "folder", "folder.badge.plus",
      "arrow.up.forward.app", "bell", "arrow.triangle.branch", "arrow.triangle.2.circlepath",
      // The inspector's.
      "arrowtriangle.right.fill", "ellipsis.circle", "exclamationmark.triangle",
      // The pull-request list's chips and row buttons.
      "checkmark", "clock", "arrow.right.circle", "arrow.up.right.square", "sparkle.magnifyingglass",
  };
  return names;
}

bool Glyphs::Has(std::string_view name) {
  const auto& names = Names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

QPixmap Glyphs::Pixmap(std::string_view name, QSize size, const QColor& color, qreal device_pixel_ratio) {
  if (!Has(name) || size.isEmpty()) return {};
  // Strips redraw their tabs on every change of the mirror; each glyph is
  // drawn once per size and colour.
  const QString key = QStringLiteral("corvane-glyph:%1:%2x%3:%4:%5")
                          .arg(ResourcePath(name))
                          .arg(size.width())
                          .arg(size.height())
                          .arg(color.rgba(), 8, 16)
                          .arg(device_pixel_ratio);
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  QSvgRenderer renderer(ResourcePath(name));
  if (!renderer.isValid()) return {};
  QPixmap pixmap(size * device_pixel_ratio);
  // Set before the painter opens, so drawing uses logical units: 16 by 16 at ratio 2 has 32 by 32
  // pixels, but coordinates still run to 16.
  pixmap.setDevicePixelRatio(device_pixel_ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QSizeF drawn = QSizeF(renderer.defaultSize()).scaled(QSizeF(size), Qt::KeepAspectRatio);
  // Centres the scaled drawing: a 24 by 12 file in a 16 by 16 box becomes 16 by 8, placed at (0,
  // 4).
  const QRectF target(QPointF((size.width() - drawn.width()) / 2, (size.height() - drawn.height()) / 2), drawn);
  renderer.render(&painter, target);
  // The files are drawn in black; the ink takes the colour asked for.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  // SourceIn keeps the alpha already drawn, so the transparent ground stays clear.
  painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), color);
  painter.end();
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

QIcon Glyphs::Icon(std::string_view name, const QColor& color, QSize size) {
  QIcon icon;
  for (qreal dpr : {1.0, 2.0}) {
    icon.addPixmap(Pixmap(name, size, color, dpr), QIcon::Normal);
    QColor faded = color;
    // Scales the caller's own alpha. Opaque black goes from ff000000 to 59000000 in the cache key,
    // which keeps the two forms apart.
    faded.setAlphaF(color.alphaF() * 0.35f);
    icon.addPixmap(Pixmap(name, size, faded, dpr), QIcon::Disabled);
  }
  return icon;
}

}  // namespace corvane::panes
