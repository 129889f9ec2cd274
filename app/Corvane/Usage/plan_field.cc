/*
 * Ties one line edit to one key of the settings model in both directions. Changes of the model
 * arrive in Follow, which compares with shown_; the user's text leaves through Commit, reached
 * from Return, from the event filter and from hiding. last_sent_ remembers the latest value handed
 * over, so Return followed by a loss of focus makes one Set call, not two.
 */
#include "app/Corvane/Usage/plan_field.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include "app/Corvane/Settings/settings_form.h"

namespace corvane::usage {

namespace {

// Separator_Space takes in the no-break space U+00A0 as well as the plain one; the tab is a
// control character and needs its own test.
bool Horizontal(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

}  // namespace

PlanField::PlanField(settings::SettingsModel* model, std::string key, const QString& prompt,
                     std::optional<QString> prefix, int width, QWidget* parent)
    : QWidget(parent), model_(model), key_(std::move(key)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  if (prefix) {
    auto* unit = new QLabel(*prefix, this);
    unit->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(unit);
  }
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QString::fromStdString(key_));
  edit_->setPlaceholderText(prompt);
  edit_->setAccessibleName(prompt);
  edit_->setFixedWidth(width);
  // Focus events go to the edit, not to this widget, so FocusOut can only be seen through a
  // filter.
  edit_->installEventFilter(this);
  row->addWidget(edit_);
  row->addStretch();

  shown_ = Shown();
  connect(edit_, &QLineEdit::returnPressed, this, &PlanField::Commit);
  connect(model_, &settings::SettingsModel::Changed, this, &PlanField::Follow);
  edit_->setEnabled(!model_->Pinned(key_));
}

QString PlanField::TrimHorizontal(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && Horizontal(text[begin])) ++begin;
  while (end > begin && Horizontal(text[end - 1])) --end;
  // For text of blanks alone begin has reached end, so the result is empty.
  return text.mid(begin, end - begin);
}

QString PlanField::Shown() const { return QString::fromStdString(model_->Shown(key_).value_or("")); }

void PlanField::Follow() {
  edit_->setEnabled(!model_->Pinned(key_));
  QString shown = Shown();
  if (shown == shown_) return;
  shown_ = shown;
  // A value sent earlier may be wanted again once the model has moved on.
  last_sent_.reset();
  if (!edit_->hasFocus()) edit_->setText(shown);
}

void PlanField::Commit() {
  QString value = TrimHorizontal(edit_->text());
  if (value == Shown()) return;
  if (last_sent_ == value) return;
  last_sent_ = value;
  // Not awaited: the result reaches the field through the model.
  (void)model_->Set(key_, value.toStdString());
}

bool PlanField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::FocusOut) Commit();
  return QWidget::eventFilter(watched, event);
}

void PlanField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  shown_ = Shown();
  edit_->setText(shown_);
}

void PlanField::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  Commit();
}

}  // namespace corvane::usage
