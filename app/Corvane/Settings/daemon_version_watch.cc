/*
 * Keeps an optional version in step with the connection, either from a connection model's signals
 * or from a status request of its own at each connection change. Both routes end in Set, and both
 * constructors read the current state once.
 */
#include "app/Corvane/Settings/daemon_version_watch.h"

#include <QPointer>

namespace corvane::settings {

DaemonVersionWatch::DaemonVersionWatch(state::DaemonState* state, Status status, QObject* parent)
    : QObject(parent), state_(state), status_(std::move(status)) {
  connect(state_, &state::DaemonState::ConnectedChanged, this, &DaemonVersionWatch::Follow);
  Follow();
}

DaemonVersionWatch::DaemonVersionWatch(connection::ConnectionModel* connection, QObject* parent)
    : QObject(parent), state_(connection->state()) {
  auto follow = [this, connection] { Set(connection->DaemonVersion()); };
  connect(connection, &connection::ConnectionModel::StatusChanged, this, follow);
  connect(state_, &state::DaemonState::ConnectedChanged, this, follow);
  follow();
}

void DaemonVersionWatch::Follow() {
  // Counted before the connected check, so a drop also outdates a pending answer: ask 1, drop 2,
  // reconnect 3, and only answer 3 counts.
  uint64_t ask = ++asks_;
  if (!state_->connected()) {
    Set(std::nullopt);
    return;
  }
  // Guarded rather than given as context: see SettingsModel::Set.
  QPointer<DaemonVersionWatch> self(this);
  status_().then([self, ask](errs::Result<corvane::v1::StatusResponse> answer) {
    if (!self || ask != self->asks_ || !self->state_->connected()) return;
    if (!answer.ok()) return;  // the version stays unknown until the next connection
    const std::string& version = answer->daemon_version();
    self->Set(version.empty() ? std::nullopt : std::optional<std::string>(version));
  });
}

void DaemonVersionWatch::Set(std::optional<std::string> version) {
  // Equal values stop here, so a repeated status with the same version emits nothing.
  if (version == version_) return;
  version_ = std::move(version);
  Q_EMIT Changed();
}

}  // namespace corvane::settings
