/*
 * Turns the link's state and the ticker's clock into what the capsule shows. The model's signals,
 * the daemon state's signals and the ticks all end in Refresh, which works out the phase anew and
 * sets the child widgets from it. FollowConnection holds a tick only while the link is down, since
 * a live capsule has no time to watch. paintEvent draws by the phase_ that Refresh stored.
 */
#include "app/Corvane/Connection/connection_capsule.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/Corvane/Connection/warning_glyph.h"

namespace corvane::connection {

ConnectionCapsule::ConnectionCapsule(ConnectionModel* model, Ticker* ticker, QWidget* parent)
    : QWidget(parent), model_(model), ticker_(ticker) {
  QFont small = font();
  small.setPointSizeF(QFont().pointSizeF() * 12.0 / 13.0);
  setFont(small);

  auto* row = new QHBoxLayout(this);
  row->setSpacing(8);
  // Ties the widget's size to its layout, so that hiding the children shrinks it.
  row->setSizeConstraint(QLayout::SetFixedSize);
  reconnect_busy_ = new BusyIndicator(this);
  warning_ = new QLabel(this);
  warning_->setPixmap(WarningGlyph(devicePixelRatioF()));
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("capsuleText"));
  restart_busy_ = new BusyIndicator(this);
  restart_ = new QPushButton(kRestart, this);
  restart_->setFont(small);
  restart_->setFocusPolicy(Qt::NoFocus);
  for (QWidget* w : {static_cast<QWidget*>(reconnect_busy_), static_cast<QWidget*>(warning_),
                     static_cast<QWidget*>(text_), static_cast<QWidget*>(restart_busy_),
                     static_cast<QWidget*>(restart_)}) {
    row->addWidget(w, 0, Qt::AlignVCenter);
  }

  connect(restart_, &QPushButton::clicked, this, [this] { (void)model_->Restart(); });
  connect(model_, &ConnectionModel::RestartingChanged, this, &ConnectionCapsule::Refresh);
  connect(model_->state(), &state::DaemonState::ConnectedChanged, this, &ConnectionCapsule::FollowConnection);
  connect(model_->state(), &state::DaemonState::DisconnectedSinceChanged, this, &ConnectionCapsule::Refresh);
  FollowConnection();
}

// The label still holds the reconnecting text while live, so the phase has to decide here.
QString ConnectionCapsule::text() const { return phase_ == ConnectionPhase::kLive ? QString() : text_->text(); }

void ConnectionCapsule::FollowConnection() {
  if (model_->state()->connected()) {
    tick_.reset();
  } else if (!tick_) {
    // Made only when none is held, so a repeated signal does not restart the second.
    tick_ = ticker_->EverySecond([this] { Refresh(); });
  }
  Refresh();
}

void ConnectionCapsule::Refresh() {
  const state::DaemonState* state = model_->state();
  ConnectionPhase phase = PhaseAt(state->connected(), state->disconnected_since(), ticker_->Now());
  const bool live = phase == ConnectionPhase::kLive;
  const bool stuck = phase == ConnectionPhase::kNotResponding;
  // The margins go as well while live, or an empty capsule would still take 20 by 6 pixels.
  layout()->setContentsMargins(live ? QMargins() : QMargins(10, 3, 10, 3));
  reconnect_busy_->setVisible(phase == ConnectionPhase::kReconnecting);
  warning_->setVisible(stuck);
  text_->setVisible(!live);
  text_->setText(stuck ? kNotResponding : kReconnecting);
  restart_busy_->setVisible(stuck && model_->restarting());
  restart_->setVisible(stuck);
  restart_->setEnabled(!model_->restarting());
  update();
  // The widgets are set before this return because a restart can begin or end within one phase.
  if (phase == phase_) return;
  // Stored before the signal, so that a handler reading phase() sees the new one.
  phase_ = phase;
  emit PhaseChanged();
}

void ConnectionCapsule::paintEvent(QPaintEvent*) {
  if (phase_ == ConnectionPhase::kLive) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inset by half the 0.5 pen, which keeps the whole stroke inside the widget.
  QRectF frame = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
  QPainterPath capsule;
  capsule.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
  QColor fill = kSystemOrange;
  fill.setAlphaF(0.18);
  QColor border = kSystemOrange;
  border.setAlphaF(0.5);
  painter.fillPath(capsule, fill);
  painter.setPen(QPen(border, 0.5));
  painter.drawPath(capsule);
}

}  // namespace corvane::connection
