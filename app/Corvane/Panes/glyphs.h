// Glyphs: the application's own small symbols, drawn from SVG files built
// into the program (glyphs/*.svg), so that no icon theme is needed. Each is
// drawn in one colour, by name:
//
//   button->setIcon(Glyphs::Icon("plus", palette().color(QPalette::Text)));
//   label->setPixmap(Glyphs::Pixmap("sparkle", QSize(16, 16), tint, devicePixelRatioF()));
//
// Names: "terminal", "sparkle", "circle.hexagongrid", "cpu" (the agents of
// tabs), "plus", "chevron.up", "chevron.down", "xmark", the status dot's "circle.fill"
// (filled) and "circle" (ring), and the window toolbar's and header's
// "chevron.backward", "chevron.forward", "sidebar.left", "sidebar.right",
// "folder", "folder.badge.plus", "arrow.up.forward.app", "bell",
// "arrow.triangle.branch" and "arrow.triangle.2.circlepath", and the
// inspector's "arrowtriangle.right.fill", "ellipsis.circle" and
// "exclamationmark.triangle", and the pull-request list's "checkmark",
// "clock", "arrow.right.circle", "arrow.up.right.square" and
// "sparkle.magnifyingglass". Main thread only (QPixmap).
#ifndef CORVANE_PANES_GLYPHS_H_
#define CORVANE_PANES_GLYPHS_H_

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::panes {

class Glyphs {
 public:
  Glyphs() = delete;

  // Every glyph's name.
  static const std::vector<std::string>& Names();
  static bool Has(std::string_view name);

  // The glyph filling size (device-independent pixels, aspect kept) in
  // color on a transparent ground; a null pixmap for an unknown name.
  static QPixmap Pixmap(std::string_view name, QSize size, const QColor& color, qreal device_pixel_ratio = 1.0);

  // An icon of the glyph in color, with a faded form for disabled buttons.
  static QIcon Icon(std::string_view name, const QColor& color, QSize size = QSize(16, 16));
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_GLYPHS_H_
