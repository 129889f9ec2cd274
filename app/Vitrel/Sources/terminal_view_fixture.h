// What the terminal view's tests share: an application object with a
// fixed configuration (no files, no desktop bus), shell children, and
// reading back what the view shows or what a child wrote.
#ifndef CORVANE_VITREL_SOURCES_TERMINAL_VIEW_FIXTURE_H_
#define CORVANE_VITREL_SOURCES_TERMINAL_VIEW_FIXTURE_H_

#include <QColor>
#include <QDBusConnection>
#include <QImage>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/Vitrel/Core/config_layers.h"
#include "app/Vitrel/Sources/terminal_app.h"
#include "app/Vitrel/Sources/terminal_surface_view.h"

namespace corvane::vitrel::testing {

inline const QColor kForeground(0xd0, 0xd0, 0xd0);
inline const QColor kBackground(0x10, 0x10, 0x10);

// Padding left, right, top, bottom.
inline TerminalConfig ViewConfig() {
  TerminalConfig c;
  c.colors.foreground = {0xd0, 0xd0, 0xd0};
  c.colors.background = {0x10, 0x10, 0x10};
  c.colors.palette[21] = {0x00, 0x00, 0xff};
  c.padding = {3, 5, 4, 6};
  return c;
}

// load: ViewConfig when empty.
inline std::unique_ptr<TerminalApp> ViewApp(TerminalApp::Loader load = {}) {
  TerminalApp::Options o;
  o.theme_enabled = false;
  o.bus = QDBusConnection(QStringLiteral("none"));
  o.load = load ? std::move(load)
                : [](const LoadOptions&) -> errs::Result<LoadedConfig> { return LoadedConfig{ViewConfig(), {}}; };
  return std::make_unique<TerminalApp>(std::move(o));
}

inline TerminalLaunch Sh(const std::string& script) { return TerminalLaunch{"/bin/sh", {"-c", script}, {}, ""}; }

// The top left corner of a cell, in the view's coordinates.
inline QPoint CellOrigin(const TerminalSurfaceView& view, int row, int col) {
  return QPoint(3 + col * view.CellSize().width(), 4 + row * view.CellSize().height());
}

// The colour at the middle of a cell of what the view shows, or near its
// top left corner, clear of most glyphs.
inline QColor CellColour(TerminalSurfaceView& view, int row, int col, bool corner = false) {
  QImage image = view.grab().toImage();
  QSize cell = view.CellSize();
  QPoint at = CellOrigin(view, row, col) + (corner ? QPoint(1, 1) : QPoint(cell.width() / 2, cell.height() / 2));
  return image.pixelColor(at * image.devicePixelRatio());
}

// The size of a view whose grid is cols by rows.
inline QSize SizeFor(const TerminalSurfaceView& view, int cols, int rows) {
  return QSize(3 + 5 + cols * view.CellSize().width(), 4 + 6 + rows * view.CellSize().height());
}

inline QByteArray ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return QByteArray::fromStdString(s.str());
}

}  // namespace corvane::vitrel::testing

#endif  // CORVANE_VITREL_SOURCES_TERMINAL_VIEW_FIXTURE_H_
