/*
 * Builds two sibling groups, a busy bar with its caption and a reason over three buttons, and
 * shows one or the other by the model's resuming flag. The constructor makes the widgets once;
 * Redraw then only updates their text, visibility and default marks. Clicks and the Return key
 * both end in Run, which calls the matching callback in actions_.
 */
#include "app/Corvane/Panes/dead_pane_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QProgressBar>
#include <QVBoxLayout>

namespace corvane::panes {

namespace {

const QString kResumeHint = QStringLiteral("Starts the session again in this tab");
const QString kNewShellHint = QStringLiteral("Opens a shell in a new tab");

QLabel* SecondaryLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // The reason comes from the model, and QLabel's automatic format would render text that looks
  // like markup as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setForegroundRole(QPalette::PlaceholderText);
  QFont f = label->font();
  f.setPixelSize(13);
  label->setFont(f);
  return label;
}

QPushButton* Button(const QString& title, QWidget* parent) {
  auto* b = new QPushButton(title, parent);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

}  // namespace

DeadPaneView::DeadPaneView(corvane::state::DeadPaneModel* model, QWidget* parent) : QWidget(parent), model_(model) {
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);

  waiting_ = new QWidget(this);
  auto* wait = new QVBoxLayout(waiting_);
  wait->setContentsMargins(0, 0, 0, 0);
  wait->setSpacing(14);
  auto* spinner = new QProgressBar(waiting_);
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(48, 6);
  wait->addWidget(spinner, 0, Qt::AlignHCenter);
  wait->addWidget(SecondaryLabel(QStringLiteral("Resuming\u2026"), waiting_), 0, Qt::AlignHCenter);

  ended_ = new QWidget(this);
  auto* end = new QVBoxLayout(ended_);
  end->setContentsMargins(0, 0, 0, 0);
  end->setSpacing(14);
  reason_ = SecondaryLabel(QString(), ended_);
  end->addWidget(reason_);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  resume_ = Button(QString(), ended_);
  resume_->setAccessibleDescription(kResumeHint);
  new_shell_ = Button(QStringLiteral("New Shell"), ended_);
  new_shell_->setAccessibleDescription(kNewShellHint);
  close_tab_ = Button(QStringLiteral("Close Tab"), ended_);
  row->addStretch();
  row->addWidget(resume_);
  row->addWidget(new_shell_);
  row->addWidget(close_tab_);
  row->addStretch();
  end->addLayout(row);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(24, 24, 24, 24);
  // The stretches above and below centre whichever group is visible, since a hidden widget takes
  // no room in the layout.
  stack->addStretch();
  stack->addWidget(waiting_);
  stack->addWidget(ended_);
  stack->addStretch();

  // The actions current at the time of the press.
  connect(resume_, &QPushButton::clicked, this, [this] { Run(actions_.resume); });
  connect(new_shell_, &QPushButton::clicked, this, [this] { Run(actions_.new_shell); });
  connect(close_tab_, &QPushButton::clicked, this, [this] { Run(actions_.close_tab); });
  connect(model_, &corvane::state::DeadPaneModel::Changed, this, &DeadPaneView::Redraw);
  // Changed reports only later changes, so the content already in the model has to be drawn here.
  Redraw();
}

void DeadPaneView::Run(const std::function<void()>& action) {
  // Calling an empty std::function throws, so an action nobody has set is skipped.
  if (action) action();
}

void DeadPaneView::ActivatePrimary() {
  const corvane::state::DeadPaneContent& c = model_->content();
  if (c.resuming) return;
  // Redraw picks the default button by the same test; the two must agree, or Return would run a
  // button other than the highlighted one.
  Run(c.resume_label ? actions_.resume : actions_.new_shell);
}

void DeadPaneView::Redraw() {
  const corvane::state::DeadPaneContent& c = model_->content();
  waiting_->setVisible(c.resuming);
  ended_->setVisible(!c.resuming);
  QString reason = QString::fromStdString(c.reason);
  reason_->setText(reason);
  resume_->setVisible(c.resume_label.has_value());
  // A name from the daemon holds no mnemonic.
  if (c.resume_label) resume_->setText(QString::fromStdString(*c.resume_label).replace('&', QStringLiteral("&&")));
  resume_->setDefault(c.resume_label.has_value());
  new_shell_->setDefault(!c.resume_label);
  // The + binds tighter than the ?:, so the reason joins only the ended form: "exit 1" gives
  // "Ended session. exit 1".
  setAccessibleName(c.resuming ? QStringLiteral("Resuming session") : QStringLiteral("Ended session. ") + reason);
}

void DeadPaneView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Return ends here even while resuming, when ActivatePrimary does nothing; it is not passed on
    // to the parent.
    ActivatePrimary();
    return;
  }
  QWidget::keyPressEvent(event);
}

void DeadPaneView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  event->accept();
}

}  // namespace corvane::panes
