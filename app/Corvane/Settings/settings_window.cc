/*
 * Fills in the optional parts, builds the models and then the panes that use them, and shows one
 * pane at a time under the toolbar. Each tab change goes through SelectIndex, which swaps the
 * panes and asks for a fit. SetNeedsFit queues that fit, as it does when eventFilter sees the
 * shown pane's layout change; the constructor and showEvent call Fit directly to have the size at
 * once. The toolbar actions remember positions in tabs_, so tabs are appended during construction
 * and removed only in the destructor.
 */
#include "app/Corvane/Settings/settings_window.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QEvent>
#include <QIcon>
#include <QLocale>
#include <QPromise>
#include <QPushButton>

#include "app/Corvane/Settings/accounts_pane.h"
#include "app/Corvane/Settings/avatar_loader.h"
#include "app/Corvane/Settings/daemon_pane.h"
#include "app/Corvane/Settings/notifications_pane.h"
#include "app/Corvane/Settings/open_in_section.h"
#include "app/Corvane/Settings/settings_form.h"
#include "app/Corvane/Settings/terminal_files.h"
#include "app/Corvane/Settings/updates_pane.h"
#include "app/Corvane/Usage/usage_pane.h"
#include "app/Corvane/Window/alert_fit.h"
#include "app/Corvane/Window/front_window.h"

namespace corvane::settings {

namespace {

constexpr std::chrono::seconds kVerifyTimeout{20};

// A Daemon tab with nothing in it, while no pane is supplied.
QWidget* EmptyPane(QWidget* parent) {
  auto* pane = new QWidget(parent);
  pane->setFixedSize(kPaneWidth, 120);
  return pane;
}

}  // namespace

// The label is also the key Select searches by, so two sections must not share one. A value
// outside the enum gives an empty string.
QString SectionLabel(SettingsSection section) {
  switch (section) {
    case SettingsSection::kGeneral:
      return QStringLiteral("General");
    case SettingsSection::kAccounts:
      return QStringLiteral("Accounts");
    case SettingsSection::kNotifications:
      return QStringLiteral("Notifications");
    case SettingsSection::kUsage:
      return QStringLiteral("Usage");
    case SettingsSection::kTerminal:
      return QStringLiteral("Terminal");
    case SettingsSection::kUpdates:
      return QStringLiteral("Updates");
    case SettingsSection::kDaemon:
      return QStringLiteral("Daemon");
  }
  return {};
}

// parts must carry commands, state and token_sync: they are dereferenced here without a check.
// Members are initialised in the order the class declares them, so parts_ is already filled when
// commands_ is copied from it.
SettingsWindow::SettingsWindow(Parts parts, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      parts_(std::move(parts)),
      commands_(*parts_.commands),
      keychain_(ForgeKeychain::DefaultService()) {
  if (!parts_.avatars) {
    parts_.avatars = [](const QString& url, const QString& host) { return AvatarLoader::Shared().Image(url, host); };
  }
  if (!parts_.open_url) parts_.open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  if (!parts_.open_file) parts_.open_file = &TerminalFiles::Open;
  if (!parts_.add_open_in) {
    parts_.add_open_in = [](QFormLayout* form, SettingsModel* model) { AddOpenInSection(form, model); };
  }
  // A supplied maker wins; the built-in one needs both the connection and the ticker. It captures
  // copies, not the window.
  if (!parts_.make_daemon_pane && parts_.connection != nullptr && parts_.ticker != nullptr) {
    DaemonPaneInfo info{QString::fromStdString(AppVersion::Text(parts_.version)),
                        QString::fromStdString(AppVersion::Commit(parts_.version))};
    parts_.make_daemon_pane = [connection = parts_.connection, ticker = parts_.ticker, info](QWidget* parent,
                                                                                           ConfirmKill confirm) {
      return settings::MakeDaemonPane(connection, ticker, info, std::move(confirm), parent);
    };
  }

  model_ = std::make_unique<SettingsModel>(parts_.state, commands_);
  accounts_ = std::make_unique<AccountsModel>(*parts_.state, commands_, keychain_, *parts_.token_sync, clock_,
                                              kVerifyTimeout);
  notifications_ = std::make_unique<NotificationsModel>(parts_.authorizer);
  prices_ = std::make_unique<usage::PricesModel>(
      &commands_, [] { return QDateTime::currentDateTime(); }, QLocale());

  toolbar_ = new QToolBar(this);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  group_ = new QActionGroup(this);
  group_->setExclusive(true);

  Add(SettingsSection::kGeneral, "preferences-system", new GeneralPane(model_.get(), parts_.add_open_in, this));
  Add(SettingsSection::kAccounts, "system-users",
      new AccountsPane(*accounts_, parts_.avatars, parts_.open_url, this));
  Add(SettingsSection::kNotifications, "preferences-desktop-notification",
      new NotificationsPane(model_.get(), notifications_.get(), this));
  Add(SettingsSection::kUsage, "office-chart-bar", new usage::UsagePane(model_.get(), prices_.get(), this));
  Add(SettingsSection::kTerminal, "utilities-terminal",
      new TerminalPane(model_.get(), parts_.places, parts_.open_file, this));
  Add(SettingsSection::kUpdates, "system-software-update",
      new UpdatesPane(parts_.updater, parts_.daemon_version, parts_.version, this));
  if (parts_.channel == "dev") {
    QPointer<SettingsWindow> self(this);
    // The pane may call this after the window is gone, so it holds a QPointer, which turns null
    // then. The answer in that case is a future already finished with false, and no caller is left
    // waiting.
    ConfirmKill confirm = [self] {
      if (self) return self->ConfirmKillAlert();
      QPromise<bool> no;
      no.start();
      no.addResult(false);
      no.finish();
      return no.future();
    };
    QWidget* daemon = parts_.make_daemon_pane ? parts_.make_daemon_pane(this, confirm) : EmptyPane(this);
    Add(SettingsSection::kDaemon, "network-server", daemon);
  }
  // selected_ is already 0, so nothing is hidden here. The direct Fit gives the window its size
  // before it is first shown, ahead of the fit that SelectIndex has just queued.
  SelectIndex(0);
  Fit();
}

// Left to QWidget, the panes would be deleted as children only after the members, the models among
// them, had been destroyed.
SettingsWindow::~SettingsWindow() {
  // The panes hold the models: they go first.
  for (Tab& tab : tabs_) delete tab.pane;
  tabs_.clear();
}

void SettingsWindow::Add(SettingsSection section, const char* icon, QWidget* pane) {
  QString label = SectionLabel(section);
  QAction* action = toolbar_->addAction(QIcon::fromTheme(QString::fromLatin1(icon)), label);
  action->setCheckable(true);
  action->setToolTip(label);
  group_->addAction(action);
  // The size before push_back is the position this tab will get: the first tab captures 0, the
  // second 1. Moving or removing tabs later would make the handlers select the wrong pane.
  size_t index = tabs_.size();
  connect(action, &QAction::triggered, this, [this, index] { SelectIndex(index); });
  pane->hide();
  pane->installEventFilter(this);
  tabs_.push_back(Tab{section, pane, action});
}

void SettingsWindow::Present(std::optional<SettingsSection> section) {
  if (section) Select(SectionLabel(*section));
  window::ShowInFront(this);
}

void SettingsWindow::Select(const QString& label) {
  for (size_t i = 0; i < tabs_.size(); ++i) {
    if (SectionLabel(tabs_[i].section) == label) return SelectIndex(i);
  }
}

void SettingsWindow::SelectIndex(size_t index) {
  if (index >= tabs_.size()) return;
  if (index != selected_) tabs_[selected_].pane->hide();
  selected_ = index;
  Tab& tab = tabs_[index];
  // Needed when the change did not come from a click; the exclusive group unchecks the other
  // action. setChecked does not emit triggered, so this does not call back into SelectIndex.
  tab.action->setChecked(true);
  setWindowTitle(SectionLabel(tab.section));
  tab.pane->move(0, toolbar_->sizeHint().height());
  tab.pane->show();
  SetNeedsFit();
}

QStringList SettingsWindow::Tabs() const {
  QStringList labels;
  for (const Tab& tab : tabs_) labels << SectionLabel(tab.section);
  return labels;
}

QString SettingsWindow::SelectedTab() const { return SectionLabel(tabs_[selected_].section); }

QWidget* SettingsWindow::pane(SettingsSection section) const {
  for (const Tab& tab : tabs_) {
    if (tab.section == section) return tab.pane;
  }
  return nullptr;
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
  // Only watches: the event still reaches the pane. The test for an empty tabs_ matters because
  // Add installs the filter before it appends the tab.
  if (event->type() == QEvent::LayoutRequest && !tabs_.empty() && watched == tabs_[selected_].pane) SetNeedsFit();
  return QWidget::eventFilter(watched, event);
}

void SettingsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Fit();
  // Centred at the size it first shows with (the panes are polished now),
  // before it is mapped; later fits keep the top-left corner.
  if (placed_) return;
  placed_ = true;
  window::CentreOnScreen(this);
}

void SettingsWindow::SetNeedsFit() {
  if (fit_pending_) return;
  fit_pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before Fit, so that a request made during the fit can queue another one instead
        // of being lost.
        fit_pending_ = false;
        Fit();
      },
      Qt::QueuedConnection);
}

void SettingsWindow::Fit() {
  if (tabs_.empty()) return;
  QWidget* pane = tabs_[selected_].pane;
  // Wrapped lines make the height depend on the width, which is fixed.
  int needed = pane->hasHeightForWidth() ? pane->heightForWidth(kPaneWidth) : pane->sizeHint().height();
  if (needed <= 0) return;
  int top = toolbar_->sizeHint().height();
  toolbar_->setGeometry(0, 0, kPaneWidth, top);
  pane->setGeometry(0, top, kPaneWidth, needed);
  QSize size(kPaneWidth, top + needed);
  // With a toolbar 50 high and a pane needing 300, size is 350 high. The minimum is compared as
  // well, since a window that merely happens to have this size is not fixed yet.
  if (size == this->size() && minimumSize() == size) return;
  ++fits_;
  // Fixed: the user does not resize it. resize keeps the top-left corner.
  setFixedSize(size);
}

QFuture<bool> SettingsWindow::ConfirmKillAlert() {
  auto promise = std::make_shared<QPromise<bool>>();
  promise->start();
  auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Kill orvikd?"), QStringLiteral("Kill orvikd?"),
                                QMessageBox::NoButton, this);
  alert->setInformativeText(QStringLiteral("Sessions keep running. The app reconnects once orvikd is started again."));
  QPushButton* kill = alert->addButton(QStringLiteral("Kill"), QMessageBox::AcceptRole);
  QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  // Enter presses Kill; Escape or closing the alert counts as Cancel and so gives false.
  alert->setDefaultButton(kill);
  alert->setEscapeButton(cancel);
  alert->setWindowModality(Qt::WindowModal);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  connect(alert, &QMessageBox::finished, this, [alert, kill, promise](int) {
    promise->addResult(alert->clickedButton() == kill);
    promise->finish();
  });
  kill_alert_ = alert;
  window::FitAlert(alert);
  // open returns at once, so the caller gets a future that is still unfinished; the handler above
  // fills it later.
  alert->open();
  return promise->future();
}

}  // namespace corvane::settings
