/*
 * Tells empty space from controls in the window's top band and flips the maximised state on a left
 * double-click there. TitleBand filters another widget's events and passes the point to
 * NearControl, which walks the visible children and measures against the controls that Controls
 * gathers recursively. TitlebarGap creates no children, so it toggles without that test.
 */
#include "app/Corvane/Window/title_band.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWindow>

namespace corvane::window {
namespace {

bool IsControl(const QWidget& w) {
  return qobject_cast<const QAbstractButton*>(&w) || qobject_cast<const QComboBox*>(&w) ||
         qobject_cast<const QLineEdit*>(&w) || qobject_cast<const QAbstractSlider*>(&w) ||
         qobject_cast<const QAbstractSpinBox*>(&w);
}

// Maps first because control may sit several levels below view. A 30-pixel button at x = 100
// covers 100 to 129, so 92 to 137 counts as near and 138 does not.
bool Near(QWidget& view, QWidget& control, QPoint at) {
  QRect r(control.mapTo(&view, QPoint(0, 0)), control.size());
  return r.adjusted(-kControlMargin, -kControlMargin, kControlMargin, kControlMargin).contains(at);
}

}  // namespace

std::vector<QWidget*> Controls(QWidget& view) {
  if (IsControl(view)) return {&view};
  std::vector<QWidget*> out;
  for (QObject* o : view.children()) {
    auto* child = qobject_cast<QWidget*>(o);
    if (!child || child->isHidden() || child->isWindow()) continue;
    std::vector<QWidget*> inner = Controls(*child);
    out.insert(out.end(), inner.begin(), inner.end());
  }
  return out;
}

bool NearControl(QWidget& view, QPoint at) {
  if (IsControl(view)) return true;
  const QObjectList& children = view.children();
  // Children later in the list are drawn over earlier ones.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    auto* child = qobject_cast<QWidget*>(*it);
    if (!child || child->isHidden() || child->isWindow()) continue;
    // The margin reaches past a control's own rectangle, so every visible
    // child is asked, front-most first, until one is near or one contains
    // the point.
    for (QWidget* control : Controls(*child)) {
      if (Near(view, *control, at)) return true;
    }
    // This child covers whatever lies behind it, so a control underneath must not claim the click.
    if (child->geometry().contains(at)) return false;
  }
  return false;
}

// The exclusive or flips just the maximised bit and keeps the other state flags.
void ToggleMaximized(QWidget& window) { window.setWindowState(window.windowState() ^ Qt::WindowMaximized); }

bool TitleBand::eventFilter(QObject* watched, QEvent* event) {
  // The cast below is valid only for mouse events, so the type is tested first.
  if (event->type() != QEvent::MouseButtonDblClick) return false;
  auto* band = qobject_cast<QWidget*>(watched);
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (!band || mouse->button() != Qt::LeftButton) return false;
  if (NearControl(*band, mouse->position().toPoint())) return false;
  ToggleMaximized(*band->window());
  return true;
}

TitlebarGap::TitlebarGap(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TitlebarGap::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // The handle is null until the native window exists.
  if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
}

void TitlebarGap::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  ToggleMaximized(*window());
}

}  // namespace corvane::window
