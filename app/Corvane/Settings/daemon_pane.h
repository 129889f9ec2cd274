// DaemonPane: the "Daemon" settings tab, built on the "dev" channel only
// (the settings window decides). It shows the application's link to
// orvikd and the daemon's own status, and restarts, kills (after the
// window's confirmation) and reveals the log of the daemon, all through the
// one ConnectionModel:
//
//   Connection:  Connected | Reconnecting… | Not responding (from 10 s)
//   orvikd:      v0.1.0          PID: 4242        Uptime: 2 hr, 5 min
//   Mode: Channel: Root: Socket: Log:   (the last status, kept after a drop)
//   Corvane:     0.1.0 (1)       Commit: 1a2b3c4
//   Actions:     [Restart Daemon] [Kill Daemon…]  (spinner)
//                [Reveal Log in File Manager]
//                Sessions keep running when orvikd is restarted or killed.
//
// Version, PID and uptime need a live connection, every status row shows
// "—" without a value, and every value is made visible (VisibleText). The
// phase and the uptime are read again once a second on the ticker while
// the pane shows; the status is fetched when it is shown and each time the
// connection changes. Both buttons are disabled while a restart or kill
// runs.
//
//   auto* pane = MakeDaemonPane(&connection, &ticker, {version, commit}, [w] { return ConfirmKill(w); }, parent);
//
// Main thread only; connection and ticker must outlive the pane.
#ifndef CORVANE_SETTINGS_DAEMON_PANE_H_
#define CORVANE_SETTINGS_DAEMON_PANE_H_

#include <QFormLayout>
#include <QFuture>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/Corvane/Connection/busy_indicator.h"
#include "app/Corvane/Connection/connection_model.h"
#include "app/Corvane/Connection/ticker.h"

namespace corvane::settings {

// The application's own rows: "Corvane:" and "Commit:".
struct DaemonPaneInfo {
  QString version;
  QString commit;
};

class DaemonPane : public QWidget {
  Q_OBJECT

 public:
  // Asks whether to kill the daemon; true goes ahead.
  using ConfirmKill = std::function<QFuture<bool>()>;
  // Shows a path in the file manager (RevealInFileManager when null).
  using Reveal = std::function<void(const std::string& path)>;

  DaemonPane(connection::ConnectionModel* connection, connection::Ticker* ticker, DaemonPaneInfo info,
             ConfirmKill confirm_kill, Reveal reveal = nullptr, QWidget* parent = nullptr);

  // The text of the row labelled label ("PID:"), as shown.
  QString RowText(const QString& label) const;
  QPushButton* restart_button() const { return restart_; }
  QPushButton* kill_button() const { return kill_; }
  QPushButton* reveal_button() const { return reveal_; }
  bool busy() const { return !busy_->isHidden(); }

  // "45 sec", "2 min, 5 sec", "1 hr, 2 min", "3 days, 4 hr".
  static QString UptimeText(std::chrono::seconds elapsed);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QLabel* AddRow(QFormLayout* form, const QString& label, bool group);
  void Refresh();
  void ShowStatus();

  connection::ConnectionModel* connection_;
  connection::Ticker* ticker_;
  ConfirmKill confirm_kill_;
  Reveal reveal_path_;
  std::unique_ptr<connection::Tick> tick_;
  std::map<QString, QLabel*> rows_;
  QPushButton* restart_;
  QPushButton* kill_;
  QPushButton* reveal_;
  connection::BusyIndicator* busy_;
};

DaemonPane* MakeDaemonPane(connection::ConnectionModel* connection, connection::Ticker* ticker, DaemonPaneInfo info,
                           DaemonPane::ConfirmKill confirm_kill, QWidget* parent = nullptr);

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_DAEMON_PANE_H_
