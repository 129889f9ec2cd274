/*
 * Shows a daemon's connection and status as labelled rows, with buttons to restart it, kill it and
 * reveal its log. The value labels are made once and kept in rows_ under their label text. Refresh
 * rewrites the changing ones when the connection model or its state signals, and on a one-second
 * tick started when the pane is shown, so that times move on. The buttons only call the model or
 * the callbacks passed in; progress comes back through the same signals.
 */
#include "app/Corvane/Settings/daemon_pane.h"

#include <QHBoxLayout>
#include <QPointer>

#include "app/Corvane/Connection/connection_phase.h"
#include "app/Corvane/Connection/reveal_in_file_manager.h"
#include "app/Corvane/Settings/settings_form.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::settings {

namespace {

using connection::ConnectionPhase;

const QString kNone = QStringLiteral("\u2014");

QString Shown(const std::string& value) {
  // An empty value takes the same dash as an unknown one, so no row is left blank.
  if (value.empty()) return kNone;
  return QString::fromStdString(vitrel::VisibleText::Escape(value));
}

QString PhaseText(ConnectionPhase phase) {
  switch (phase) {
    case ConnectionPhase::kLive: return QStringLiteral("Connected");
    case ConnectionPhase::kNotResponding: return QStringLiteral("Not responding");
    // Leaves the switch for the return below, which also covers a value outside the enum. Without
    // a default case, compilers can warn when a new phase is not handled.
    case ConnectionPhase::kReconnecting: break;
  }
  return QStringLiteral("Reconnecting\u2026");
}

QString Count(long long n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(n == 1 ? one : many));
}

}  // namespace

QString DaemonPane::UptimeText(std::chrono::seconds elapsed) {
  // A start time ahead of the local clock gives a negative span, which counts as zero.
  long long s = std::max<long long>(0, elapsed.count());
  // Only the two largest units are shown and the rest is cut off: 93784 seconds are 1 day, 2
  // hours, 3 minutes and 4 seconds, shown as "1 day, 2 hr". A zero second unit stays, so 3600
  // gives "1 hr, 0 min".
  const long long days = s / 86400, hours = s / 3600 % 24, minutes = s / 60 % 60, seconds = s % 60;
  if (days > 0) return Count(days, "day", "days") + ", " + Count(hours, "hr", "hr");
  if (hours > 0) return Count(hours, "hr", "hr") + ", " + Count(minutes, "min", "min");
  if (minutes > 0) return Count(minutes, "min", "min") + ", " + Count(seconds, "sec", "sec");
  return Count(seconds, "sec", "sec");
}

// The connection and the ticker are kept as plain pointers, used without a null check and not
// deleted here, so both must outlive the pane. confirm_kill has to be callable, since it is
// invoked unchecked; an empty reveal is replaced by RevealInFileManager.
DaemonPane::DaemonPane(connection::ConnectionModel* connection, connection::Ticker* ticker, DaemonPaneInfo info,
                       ConfirmKill confirm_kill, Reveal reveal, QWidget* parent)
    : QWidget(parent),
      connection_(connection),
      ticker_(ticker),
      confirm_kill_(std::move(confirm_kill)),
      reveal_path_(reveal ? std::move(reveal) : Reveal([](const std::string& path) {
        connection::RevealInFileManager(path);
      })) {
  QFormLayout* form = NewSettingsForm(this);
  AddRow(form, QStringLiteral("Connection:"), false)->setForegroundRole(QPalette::PlaceholderText);
  // These texts are also the keys by which ShowStatus finds the labels. A text changed here alone
  // would make rows_[...] there insert a null pointer and then use it.
  for (const char* label : {"orvikd:", "PID:", "Uptime:", "Mode:", "Channel:", "Root:", "Socket:", "Log:"}) {
    QString l = QString::fromLatin1(label);
    AddRow(form, l, l == "orvikd:")->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  QLabel* version = AddRow(form, QStringLiteral("Corvane:"), true);
  version->setText(info.version);
  version->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QLabel* commit = AddRow(form, QStringLiteral("Commit:"), false);
  commit->setText(info.commit);
  commit->setTextInteractionFlags(Qt::TextSelectableByMouse);

  QVBoxLayout* actions = AddSettingsRow(form, QStringLiteral("Actions:"), kRowWidth, /*group=*/true);
  auto* buttons = new QHBoxLayout();
  restart_ = new QPushButton(QStringLiteral("Restart Daemon"), this);
  kill_ = new QPushButton(QStringLiteral("Kill Daemon\u2026"), this);
  busy_ = new connection::BusyIndicator(this);
  buttons->addWidget(restart_);
  buttons->addWidget(kill_);
  buttons->addWidget(busy_);
  buttons->addStretch();
  actions->addLayout(buttons);
  auto* reveal_row = new QHBoxLayout();
  reveal_ = new QPushButton(QStringLiteral("Reveal Log in File Manager"), this);
  reveal_row->addWidget(reveal_);
  reveal_row->addStretch();
  actions->addLayout(reveal_row);
  auto* note = new QLabel(QStringLiteral("Sessions keep running when orvikd is restarted or killed."), this);
  note->setWordWrap(true);
  StyleFootnote(note);
  actions->addWidget(note);

  // The returned value is dropped on purpose: RestartingChanged drives the buttons and the busy
  // indicator.
  connect(restart_, &QPushButton::clicked, this, [this] { (void)connection_->Restart(); });
  connect(kill_, &QPushButton::clicked, this, [this] {
    QPointer<DaemonPane> self(this);
    // Guarded, not a context: the pane may go before the answer.
    confirm_kill_().then([self](bool yes) {
      if (self && yes) (void)self->connection_->Kill();
    });
  });
  connect(reveal_, &QPushButton::clicked, this, [this] { reveal_path_(connection_->LogTarget()); });

  state::DaemonState* state = connection_->state();
  connect(state, &state::DaemonState::ConnectedChanged, this, [this] {
    // A hidden pane does not ask for the status; showEvent does so when the pane is next shown.
    if (isVisible()) connection_->RefreshStatus();
    Refresh();
  });
  connect(state, &state::DaemonState::DisconnectedSinceChanged, this, &DaemonPane::Refresh);
  connect(connection_, &connection::ConnectionModel::StatusChanged, this, &DaemonPane::Refresh);
  connect(connection_, &connection::ConnectionModel::RestartingChanged, this, &DaemonPane::Refresh);
  connect(connection_, &connection::ConnectionModel::KillingChanged, this, &DaemonPane::Refresh);
  Refresh();
}

QLabel* DaemonPane::AddRow(QFormLayout* form, const QString& label, bool group) {
  QVBoxLayout* row = AddSettingsRow(form, label, kRowWidth, group);
  auto* value = new QLabel(this);
  // Paths and the daemon's words.
  value->setTextFormat(Qt::PlainText);
  value->setWordWrap(true);
  row->addWidget(value);
  rows_[label] = value;
  return value;
}

QString DaemonPane::RowText(const QString& label) const {
  // Looked up with find, as operator[] would add an entry with a null label for an unknown text.
  auto it = rows_.find(label);
  return it == rows_.end() ? QString() : it->second->text();
}

void DaemonPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  connection_->RefreshStatus();
  // The check keeps a single subscription if another show event comes before a hide. The Refresh
  // after it fills the rows at once instead of at the first tick; a newly fetched status follows
  // with StatusChanged.
  if (!tick_) tick_ = ticker_->EverySecond([this] { Refresh(); });
  Refresh();
}

void DaemonPane::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Leaves tick_ null, which showEvent needs in order to subscribe again.
  tick_.reset();
}

void DaemonPane::Refresh() {
  const state::DaemonState* state = connection_->state();
  // The phase depends on the current time as well as on the connection state, so it can change
  // without a signal; the tick picks that up.
  rows_["Connection:"]->setText(PhaseText(connection::PhaseAt(state->connected(), state->disconnected_since(),
                                                              ticker_->Now())));
  ShowStatus();
  // Either action disables both buttons, so a restart and a kill cannot be started over each other
  // from this pane.
  const bool busy = connection_->restarting() || connection_->killing();
  restart_->setEnabled(!busy);
  kill_->setEnabled(!busy);
  busy_->setVisible(busy);
}

void DaemonPane::ShowStatus() {
  const std::optional<v1::StatusResponse>& status = connection_->status();
  // The daemon's own facts need it to be there; the paths stay known.
  const bool live = status && connection_->state()->connected();
  rows_["orvikd:"]->setText(live ? Shown(status->daemon_version()) : kNone);
  rows_["PID:"]->setText(live ? Shown(std::to_string(status->pid())) : kNone);
  QString uptime = kNone;
  // An unset start time would read as zero seconds and show an uptime counted from the epoch.
  if (live && status->has_started_at()) {
    // In whole seconds: a start time from outside the clock's range must
    // not overflow it.
    long long now = std::chrono::duration_cast<std::chrono::seconds>(ticker_->Now().time_since_epoch()).count();
    long long elapsed = 0;
    // The builtin returns true when the difference does not fit, as with a start at the lowest
    // 64-bit value, and the row then reads "0 sec".
    if (__builtin_sub_overflow(now, static_cast<long long>(status->started_at().seconds()), &elapsed)) elapsed = 0;
    uptime = UptimeText(std::chrono::seconds(elapsed));
  }
  rows_["Uptime:"]->setText(uptime);
  // Mode and channel, like the paths, keep the last status while disconnected; the dash appears
  // only when there is no status at all.
  rows_["Mode:"]->setText(status ? Shown(status->mode()) : kNone);
  rows_["Channel:"]->setText(status ? Shown(status->channel()) : kNone);
  rows_["Root:"]->setText(status ? Shown(status->root()) : kNone);
  rows_["Socket:"]->setText(status ? Shown(status->socket()) : kNone);
  rows_["Log:"]->setText(status ? Shown(status->log_path()) : kNone);
}

DaemonPane* MakeDaemonPane(connection::ConnectionModel* connection, connection::Ticker* ticker, DaemonPaneInfo info,
                           DaemonPane::ConfirmKill confirm_kill, QWidget* parent) {
  // The nullptr becomes an empty Reveal, which makes the constructor choose its default.
  return new DaemonPane(connection, ticker, std::move(info), std::move(confirm_kill), nullptr, parent);
}

}  // namespace corvane::settings
