/*
 * Builds a fixed-width column with a greeting, two optional steps and the closing buttons, and
 * passes the user's choices on through the Actions callbacks. Permission comes in the other way:
 * showing the sheet, activating the application or completing a request calls Refresh on the
 * model, and its PermissionChanged signal runs UpdateControl. The sheet keeps no copy of the
 * permission; which of its widgets are hidden is the only trace of it here, and NotificationsText
 * reads that back. UpdateControl dereferences the control's widgets, so the constructor first
 * calls it after creating them.
 */
#include "app/Corvane/Sheets/welcome_sheet.h"

#include <QApplication>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

#include "app/Corvane/Settings/settings_form.h"

namespace corvane::sheets {

namespace {

using Permission = settings::NotificationsModel::Permission;

// The layout makes control a child of the row, which is why the constructor can create
// add_project_ and control_ without a parent. Only the texts stretch, so a long detail wraps while
// the control stays at the right edge.
QWidget* Step(const QIcon& icon, const QString& title, const QString& detail, QWidget* control) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* symbol = new QLabel;
  symbol->setPixmap(icon.pixmap(20, 20));
  // Wider than the 20 pixel icon and fixed, so that the texts of both rows start at the same
  // place.
  symbol->setFixedWidth(28);
  symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  layout->addWidget(symbol, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* heading = new QLabel(title);
  QFont bold = heading->font();
  bold.setWeight(QFont::DemiBold);
  heading->setFont(bold);
  texts->addWidget(heading);
  auto* body = new QLabel(detail);
  body->setWordWrap(true);
  settings::StyleFootnote(body);
  texts->addWidget(body);
  layout->addLayout(texts, 1);
  layout->addSpacing(12);
  layout->addWidget(control, 0, Qt::AlignTop);
  return row;
}

QIcon Themed(const char* name, QStyle::StandardPixmap fallback) {
  return QIcon::fromTheme(QString::fromLatin1(name), QApplication::style()->standardIcon(fallback));
}

}  // namespace

WelcomeSheet::WelcomeSheet(settings::NotificationsModel* notifications, Actions actions, QWidget* parent)
    : QWidget(parent), notifications_(notifications), actions_(std::move(actions)) {
  setWindowTitle(QStringLiteral("Welcome to Corvane"));
  setFixedWidth(520);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(18);

  auto* heading = new QVBoxLayout;
  heading->setSpacing(4);
  auto* title = new QLabel(QStringLiteral("Welcome to Corvane"));
  QFont big = title->font();
  // Scales from the desktop's own font size rather than setting one: 13 points become 17, and 10
  // become about 13.1.
  big.setPointSizeF(big.pointSizeF() * 17.0 / 13.0);
  big.setWeight(QFont::DemiBold);
  title->setFont(big);
  heading->addWidget(title);
  auto* lead = new QLabel(QStringLiteral("Run several coding agents side by side. Nothing here is required."));
  lead->setWordWrap(true);
  lead->setForegroundRole(QPalette::PlaceholderText);
  heading->addWidget(lead);
  column->addLayout(heading);

  add_project_ = new QPushButton(QStringLiteral("Add Project\u2026"));
  add_project_->setAutoDefault(false);
  // Holds the button and the state label together, so that hiding this one widget empties the
  // whole step's control.
  control_ = new QWidget;
  auto* control = new QHBoxLayout(control_);
  control->setContentsMargins(0, 0, 0, 0);
  turn_on_ = new QPushButton(QStringLiteral("Turn On"));
  turn_on_->setAutoDefault(false);
  state_ = new QLabel;
  state_->setForegroundRole(QPalette::PlaceholderText);
  control->addWidget(turn_on_);
  control->addWidget(state_);

  auto* steps = new QVBoxLayout;
  steps->setSpacing(16);
  steps->addWidget(Step(Themed("folder-new", QStyle::SP_DirIcon), QStringLiteral("Add Your First Project"),
                        QStringLiteral("Pick a folder with a git repository. Agents work in workspaces inside it."),
                        add_project_));
  steps->addWidget(Step(Themed("preferences-desktop-notification", QStyle::SP_MessageBoxInformation),
                        QStringLiteral("Turn On Notifications"),
                        QStringLiteral("A banner tells you when an agent is waiting for you or has finished."), control_));
  column->addLayout(steps);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  skip_ = new QPushButton(QStringLiteral("Skip"));
  skip_->setAutoDefault(false);
  continue_ = new QPushButton(QStringLiteral("Continue"));
  // Return presses this button when the sheet sits in a dialog; the others give up autoDefault so
  // that focus on them does not move the default.
  continue_->setDefault(true);
  buttons->addWidget(skip_);
  buttons->addWidget(continue_);
  column->addLayout(buttons);

  auto finish = [this] {
    // Calling an empty std::function throws, so a caller may leave either action unset.
    if (actions_.finish) actions_.finish();
  };
  connect(skip_, &QPushButton::clicked, this, finish);
  connect(continue_, &QPushButton::clicked, this, finish);
  // Escape ends the sheet as Skip does, not only as the dialog's own close.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, finish);
  connect(add_project_, &QPushButton::clicked, this, [this] {
    if (actions_.add_project) actions_.add_project();
  });
  connect(turn_on_, &QPushButton::clicked, this, [this] {
    QPointer<settings::NotificationsModel> model(notifications_);
    auto* watcher = new QFutureWatcher<bool>(this);
    // Connected before setFuture, so that a request that is already complete still reports. The
    // watcher is a child of the sheet and goes with it if the answer comes too late.
    connect(watcher, &QFutureWatcher<bool>::finished, this, [watcher, model] {
      watcher->deleteLater();
      if (model) model->Refresh();
    });
    watcher->setFuture(notifications_->authorizer()->RequestAuthorization());
  });
  connect(notifications_, &settings::NotificationsModel::PermissionChanged, this, &WelcomeSheet::UpdateControl);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) notifications_->Refresh();
  });
  UpdateControl();
}

void WelcomeSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  notifications_->Refresh();
}

QString WelcomeSheet::NotificationsText() const {
  // isHidden looks at the widget's own flag, not at its parents, so this answers correctly even
  // before the sheet is on screen.
  if (control_->isHidden()) return {};
  return !turn_on_->isHidden() ? turn_on_->text() : state_->text();
}

void WelcomeSheet::UpdateControl() {
  Permission p = notifications_->permission();
  control_->setVisible(p != Permission::kUnknown);
  turn_on_->setVisible(p == Permission::kNotDetermined);
  state_->setVisible(p == Permission::kDenied || p == Permission::kAllowed);
  state_->setText(p == Permission::kAllowed ? QStringLiteral("\u2713 On") : QStringLiteral("Off"));
}

}  // namespace corvane::sheets
