/*
 * Changes the Window role on a copy of the application palette, then installs that copy.
 */
#include "app/Vitrel/Sources/window_colour.h"

#include <QGuiApplication>
#include <QPalette>

namespace corvane::vitrel {

void SetWindowColour(const QColor& colour) {
  QPalette p = QGuiApplication::palette();
  p.setColor(QPalette::Window, colour);
  QGuiApplication::setPalette(p);
}

}  // namespace corvane::vitrel
