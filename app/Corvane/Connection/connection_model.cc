/*
 * Runs restarts and kills through the launcher, one of each at a time, and keeps the last status
 * fetched. After Start, each new connection leads through RefreshStatus to SetStatus, which
 * signals only a real change. Restart and Kill share Run, which raises the action's flag before it
 * calls the launcher and lowers it in the callback. The callbacks hold a QPointer, since they may
 * arrive after the model is gone.
 */
#include "app/Corvane/Connection/connection_model.h"

#include <QPointer>
#include <QPromise>
#include <memory>

namespace corvane::connection {

namespace v1 = corvane::v1;

ConnectionModel::ConnectionModel(state::DaemonState* state, orvikclient::DaemonLaunching* launcher,
                                 state::DaemonCommands commands, std::string channel, std::string home,
                                 PathExists exists, QObject* parent)
    : QObject(parent),
      state_(state),
      launcher_(launcher),
      commands_(std::move(commands)),
      channel_(std::move(channel)),
      home_(std::move(home)),
      exists_(exists ? std::move(exists) : PathExists(PathExistsOnDisk)) {}

void ConnectionModel::Start() {
  if (started_) return;
  started_ = true;
  connect(state_, &state::DaemonState::ConnectedChanged, this, [this] {
    if (state_->connected()) RefreshStatus();
  });
  // A link that is already up sends no change signal, so its status is fetched here.
  if (state_->connected()) RefreshStatus();
}

void ConnectionModel::RefreshStatus() {
  // Guarded, not given as a context: Qt 6.4 asserts that a continuation's
  // context still lives when the call ends. Replies resolve on the main
  // thread.
  QPointer<ConnectionModel> self(this);
  commands_.Status().then([self](errs::Result<v1::StatusResponse> status) {
    if (self && status.ok()) self->SetStatus(*status);
  });
}

void ConnectionModel::SetStatus(const v1::StatusResponse& status) {
  // Protobuf messages have no equality operator, so their serialized bytes are compared.
  if (status_ && status_->SerializeAsString() == status.SerializeAsString()) return;
  status_ = status;
  emit StatusChanged();
}

std::optional<std::string> ConnectionModel::DaemonVersion() const {
  if (!state_->connected() || !status_ || status_->daemon_version().empty()) return std::nullopt;
  return status_->daemon_version();
}

std::string ConnectionModel::LogTarget() const {
  return LogTargetFor(status_ ? status_->log_path() : std::string(), channel_, home_, exists_);
}

QFuture<void> ConnectionModel::Restart() { return Run(DaemonAction::kRestart); }

QFuture<void> ConnectionModel::Kill() { return Run(DaemonAction::kKill); }

void ConnectionModel::SetFlag(DaemonAction action, bool on) {
  bool& flag = action == DaemonAction::kRestart ? restarting_ : killing_;
  if (flag == on) return;
  flag = on;
  if (action == DaemonAction::kRestart) {
    emit RestartingChanged();
  } else {
    emit KillingChanged();
  }
}

QFuture<void> ConnectionModel::Run(DaemonAction action) {
  // Shared because std::function needs a copyable callable and QPromise can only be moved.
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> future = promise->future();
  // A dropped request gets a finished future, which says nothing about the run still in progress.
  if (action == DaemonAction::kRestart ? restarting_ : killing_) {
    promise->finish();
    return future;
  }
  SetFlag(action, true);
  // The launcher reports on the main thread; the model may be gone by then.
  QPointer<ConnectionModel> self(this);
  auto done = [self, action, promise](errs::Error err) {
    if (self) {
      if (err) {
        RestartFailure failure{RestartFailure::Title(action), RestartFailure::Message(err, action),
                               self->LogTarget()};
        if (self->on_failure_) self->on_failure_(failure);
      }
      // Tested again because the failure report may have destroyed the model.
      if (self) self->SetFlag(action, false);
    }
    // Outside the test for self, so that a waiting caller is released even when the model is gone.
    promise->finish();
  };
  if (action == DaemonAction::kRestart) {
    launcher_->Restart("app", std::move(done));
  } else {
    launcher_->Kill(std::move(done));
  }
  return future;
}

}  // namespace corvane::connection
