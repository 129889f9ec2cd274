#include "app/Corvane/Window/alert_fit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <algorithm>

namespace corvane::window {

namespace {

// A title bar's own buttons, icon and padding, as openbox, Metacity and
// xfwm4 draw them with their default themes.
constexpr int kTitleBarRoom = 170;

}  // namespace

int AlertTitleWidth(const QMessageBox* box) {
  // Title bars draw their text bold, a little larger than the body's.
  QFont font = QApplication::font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.1);
  int width = QFontMetrics(font).horizontalAdvance(box->windowTitle()) + kTitleBarRoom;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    width = std::min(width, screen->availableGeometry().width() * 4 / 5);
  }
  return width;
}

void FitAlert(QMessageBox* box) {
  // QMessageBox sizes itself from its layout: a spacer across the bottom
  // row is what holds it wide.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    grid->addItem(new QSpacerItem(AlertTitleWidth(box), 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  // With no default set the dialog would pick its first button, which may
  // be the destructive one.
  QPushButton* chosen = box->defaultButton();
  bool destructive = false;
  QPushButton* cancel = nullptr;
  for (QAbstractButton* b : box->buttons()) {
    destructive = destructive || box->buttonRole(b) == QMessageBox::DestructiveRole;
    if (cancel == nullptr && box->buttonRole(b) == QMessageBox::RejectRole) cancel = qobject_cast<QPushButton*>(b);
  }
  if (!destructive || cancel == nullptr) return;
  if (chosen == nullptr || box->buttonRole(chosen) == QMessageBox::DestructiveRole) box->setDefaultButton(cancel);
}

}  // namespace corvane::window
