// ConnectionCapsule: the toolbar's word on the link to orvikd. Empty (no
// size, nothing drawn) while connected; while the link is down an orange
// capsule reading
//
//   (spinner) Reconnecting to orvikd…                     less than 10 s
//   (!) orvikd is not responding  [Restart Daemon]        from 10 s on
//
// re-read once a second on the ticker, so that the change at 10 s needs no
// other event. The button restarts the daemon through the model and is
// disabled, with a spinner beside it, while a restart runs. PhaseChanged
// tells the host when to show or hide the item that holds it.
//
//   auto* capsule = new ConnectionCapsule(&model, &ticker, toolbar);
//   QAction* item = toolbar->addWidget(capsule);
//   connect(capsule, &ConnectionCapsule::PhaseChanged, [=] { item->setVisible(capsule->phase() != kLive); });
//
// Main thread only; model and ticker must outlive it.
#ifndef CORVANE_CONNECTION_CONNECTION_CAPSULE_H_
#define CORVANE_CONNECTION_CONNECTION_CAPSULE_H_

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <memory>

#include "app/Corvane/Connection/busy_indicator.h"
#include "app/Corvane/Connection/connection_model.h"
#include "app/Corvane/Connection/connection_phase.h"
#include "app/Corvane/Connection/ticker.h"

namespace corvane::connection {

class ConnectionCapsule : public QWidget {
  Q_OBJECT

 public:
  static inline const QString kReconnecting = QStringLiteral("Reconnecting to orvikd\u2026");
  static inline const QString kNotResponding = QStringLiteral("orvikd is not responding");
  static inline const QString kRestart = QStringLiteral("Restart Daemon");

  ConnectionCapsule(ConnectionModel* model, Ticker* ticker, QWidget* parent = nullptr);

  ConnectionPhase phase() const { return phase_; }
  // The text shown; empty while live.
  QString text() const;
  QPushButton* restart_button() const { return restart_; }
  // Whether the spinner beside the button shows.
  bool restart_busy() const { return !restart_busy_->isHidden(); }

 Q_SIGNALS:
  void PhaseChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Starts or stops the tick as the mirror connects, then refreshes.
  void FollowConnection();
  void Refresh();

  ConnectionModel* model_;
  Ticker* ticker_;
  std::unique_ptr<Tick> tick_;
  ConnectionPhase phase_ = ConnectionPhase::kLive;
  BusyIndicator* reconnect_busy_;
  QLabel* warning_;
  QLabel* text_;
  BusyIndicator* restart_busy_;
  QPushButton* restart_;
};

}  // namespace corvane::connection

#endif  // CORVANE_CONNECTION_CONNECTION_CAPSULE_H_
