/*
 * Times a left press on a toolbar button to tell a click from a hold that opens a menu. The press
 * sets pressed_ and starts a one-shot timer; the timeout or the release, whichever comes first,
 * clears pressed_, so one press can't end in both. Without a menu the events go to QToolButton.
 */
#include "app/Corvane/Window/history_button.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

namespace corvane::window {

GlyphButton::GlyphButton(int width, QWidget* parent) : QToolButton(parent) {
  setAutoRaise(true);
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  setFixedSize(width, 28);
  setIconSize(QSize(16, 16));
}

HistoryButton::HistoryButton(int width, QWidget* parent) : GlyphButton(width, parent) {
  hold_.setSingleShot(true);
  hold_.setInterval(kHoldDelay);
  connect(&hold_, &QTimer::timeout, this, [this] {
    if (!pressed_) return;
    pressed_ = false;
    setDown(false);
    // Disabled while held (the history emptied): neither menu nor click.
    if (isEnabled()) OpenMenu();
  });
}

void HistoryButton::SetHistoryMenu(QMenu* menu) { menu_ = menu; }

bool HistoryButton::Tracks() const { return isEnabled() && menu_ && window() != nullptr; }

// A timed press never reaches QToolButton, so the release has to lift the button and call click()
// itself.
void HistoryButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !Tracks()) return QToolButton::mousePressEvent(event);
  pressed_ = true;
  setDown(true);
  hold_.start();
  event->accept();
}

void HistoryButton::mouseMoveEvent(QMouseEvent* event) {
  // Dragging keeps waiting for the same deadline.
  if (pressed_) return event->accept();
  QToolButton::mouseMoveEvent(event);
}

void HistoryButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return QToolButton::mouseReleaseEvent(event);
  pressed_ = false;
  hold_.stop();
  setDown(false);
  event->accept();
  if (rect().contains(event->position().toPoint())) click();
}

void HistoryButton::contextMenuEvent(QContextMenuEvent* event) {
  if (!isEnabled() || !menu_) return QToolButton::contextMenuEvent(event);
  event->accept();
  OpenMenu();
}

// The pointer turns null when the menu is deleted elsewhere, so it is tested again here.
void HistoryButton::OpenMenu() {
  if (!menu_) return;
  menu_->popup(mapToGlobal(QPoint(0, height() + 4)));
}

}  // namespace corvane::window
