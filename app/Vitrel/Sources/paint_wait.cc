#include "app/Vitrel/Sources/paint_wait.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QRegion>

namespace corvane::vitrel {

void TakePaintWait(QWidget* widget) {
  static const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
  if (!x11 || !widget->isVisible()) return;
  QWidget* window = widget->window();
  QBackingStore* store = window->backingStore();
  if (store == nullptr || store->handle() == nullptr) return;
  // Nothing is painted between the two, so the pixels stay as they are.
  store->beginPaint(QRegion(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())));
  store->endPaint();
}

}  // namespace corvane::vitrel
