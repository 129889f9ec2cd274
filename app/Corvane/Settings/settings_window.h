// SettingsWindow: the application's one settings window. A toolbar of
// tabs (checkable tool buttons) over the selected pane: General, Accounts,
// Notifications, Usage, Terminal, Updates, and Daemon on the "dev" channel
// only. The General tab ends with the open-in rows (AddOpenInSection), the
// Daemon tab is MakeDaemonPane's. The window builds its models (settings, accounts, notifications,
// prices) and every pane once, when it is first asked for, and lives until
// the program ends; closing it only hides it.
//
//   SettingsWindow window({.state = state, .commands = commands, .channel = orvikclient::CurrentChannel(), ...});
//   window.Present(SettingsSection::kAccounts);   // or std::nullopt: the tab it is on
//
// The content is 560 wide and exactly as tall as the selected pane needs:
// a tab change and a size change of the shown pane fit the window, keeping
// its top edge; the fits asked for in one turn of the event loop make one
// resize, a hidden pane's changes none. There is no animation.
//
// Main thread only; everything Parts points at outlives the window.
#ifndef CORVANE_SETTINGS_SETTINGS_WINDOW_H_
#define CORVANE_SETTINGS_SETTINGS_WINDOW_H_

#include <QActionGroup>
#include <QFuture>
#include <QMessageBox>
#include <QPointer>
#include <QToolBar>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Connection/connection_model.h"
#include "app/Corvane/Connection/ticker.h"
#include "app/Corvane/Settings/account_row.h"
#include "app/Corvane/Settings/accounts_model.h"
#include "app/Corvane/Settings/app_version.h"
#include "app/Corvane/Settings/daemon_version_watch.h"
#include "app/Corvane/Settings/forge_keychain.h"
#include "app/Corvane/Settings/forge_token_sync.h"
#include "app/Corvane/Settings/general_pane.h"
#include "app/Corvane/Settings/notification_authorizing.h"
#include "app/Corvane/Settings/notifications_model.h"
#include "app/Corvane/Settings/settings_model.h"
#include "app/Corvane/Settings/terminal_pane.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/Updates/updater.h"
#include "app/Corvane/Usage/prices_model.h"
#include "app/OrvikClient/Sources/pause_clock.h"
#include "app/Vitrel/Core/config_layers.h"

namespace corvane::settings {

// The tabs in order.
enum class SettingsSection { kGeneral, kAccounts, kNotifications, kUsage, kTerminal, kUpdates, kDaemon };

// The tab's label: "General", ... "Daemon".
QString SectionLabel(SettingsSection section);

class SettingsWindow : public QWidget {
  Q_OBJECT

 public:
  // Asks the user whether to kill orvikd; true to go ahead.
  using ConfirmKill = std::function<QFuture<bool>()>;
  // Builds the Daemon pane in parent.
  using MakeDaemonPane = std::function<QWidget*(QWidget* parent, ConfirmKill confirm_kill)>;

  struct Parts {
    state::DaemonState* state = nullptr;
    std::optional<state::DaemonCommands> commands;
    std::string channel;  // the build's release channel
    updates::Updater* updater = nullptr;
    ForgeTokenSync* token_sync = nullptr;
    NotificationAuthorizing* authorizer = nullptr;
    DaemonVersionWatch* daemon_version = nullptr;
    VersionInfo version = VersionInfo::Current();
    vitrel::ConfigPlaces places = vitrel::ConfigPlaces::FromEnvironment();
    // Seams to the desktop; empty: the desktop's own (the avatar loader,
    // the browser, the default application).
    AccountRow::Avatars avatars;
    std::function<void(const QUrl&)> open_url;
    TerminalPane::Open open_file;
    // The Daemon tab's: the application's one connection model and the
    // clock its phase ticks on. None: an empty Daemon tab.
    connection::ConnectionModel* connection = nullptr;
    connection::Ticker* ticker = nullptr;
    // In place of the open-in rows of the General pane and of the Daemon
    // pane over connection (tests); empty: those.
    GeneralPane::AddRows add_open_in;
    MakeDaemonPane make_daemon_pane;
  };

  explicit SettingsWindow(Parts parts, QWidget* parent = nullptr);
  ~SettingsWindow() override;

  // Selects section when given and there is such a tab (else the tab stays),
  // then shows the window in front.
  void Present(std::optional<SettingsSection> section = std::nullopt);
  // Selects the first tab labelled label; nothing when none is.
  void Select(const QString& label);

  // "Kill orvikd?" as a window-modal alert on this window; true when
  // "Kill" ended it.
  QFuture<bool> ConfirmKillAlert();

  // The tab labels, in order.
  QStringList Tabs() const;
  QString SelectedTab() const;
  QWidget* pane(SettingsSection section) const;
  QToolBar* toolbar() const { return toolbar_; }
  SettingsModel* model() const { return model_.get(); }
  // The window's resizes by fitting so far.
  int fits() const { return fits_; }
  QMessageBox* kill_alert() const { return kill_alert_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Tab {
    SettingsSection section;
    QWidget* pane;
    QAction* action;
  };

  void Add(SettingsSection section, const char* icon, QWidget* pane);
  void SelectIndex(size_t index);
  void SetNeedsFit();
  void Fit();

  Parts parts_;
  state::DaemonCommands commands_;
  std::unique_ptr<SettingsModel> model_;
  ForgeKeychain keychain_;
  orvikclient::QtPauseClock clock_;
  std::unique_ptr<AccountsModel> accounts_;
  std::unique_ptr<NotificationsModel> notifications_;
  std::unique_ptr<usage::PricesModel> prices_;
  QToolBar* toolbar_;
  QActionGroup* group_;
  std::vector<Tab> tabs_;
  size_t selected_ = 0;
  bool fit_pending_ = false;
  bool placed_ = false;
  int fits_ = 0;
  QPointer<QMessageBox> kill_alert_;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_SETTINGS_WINDOW_H_
