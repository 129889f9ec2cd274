/*
 * Pairs a check box with a separate wrapping label and turns a left-button release on the label
 * into a click on the box, so both ways end in Flipped.
 */
#include "app/Corvane/Settings/settings_switch.h"

#include <QHBoxLayout>
#include <QMouseEvent>

namespace corvane::settings {

SettingsSwitch::SettingsSwitch(const QString& title, QWidget* parent)
    : QWidget(parent), box_(new QCheckBox(this)), title_(new QLabel(title, this)) {
  // The box has no text of its own, so screen readers need the title here.
  box_->setAccessibleName(title);
  title_->setWordWrap(true);
  title_->setTextFormat(Qt::PlainText);
  title_->installEventFilter(this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(box_, 0, Qt::AlignTop);
  layout->addWidget(title_, 1);
  // clicked, not toggled: only the user's flips, never SetOn.
  connect(box_, &QCheckBox::clicked, this, &SettingsSwitch::Flipped);
}

bool SettingsSwitch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == title_ && event->type() == QEvent::MouseButtonRelease && isEnabled() &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // Unlike setChecked(), click() emits clicked, which Flipped depends on.
    box_->click();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace corvane::settings
