// ConnectionModel: the application's link to orvikd as the main window and
// the settings window show it. It follows the mirror's connection, fetches
// the daemon's status each time the connection comes up, restarts and kills
// the daemon through the launcher, and words each failure of those two as
// a RestartFailure for its failure report (the main window's alert).
//
//   ConnectionModel model(&state, &launcher, commands, CurrentChannel(), QDir::homePath().toStdString());
//   model.SetOnFailure([this](const RestartFailure& f) { ShowRestartFailure(f, ...); });
//   model.Start();
//   model.Restart();   // a second call while one runs is dropped
//
// Restart and kill each have their own in-flight flag; a request while the
// same action runs is dropped without a word, a kill may run beside a
// restart. On failure the flag stays set until the failure report has
// returned. A failed status fetch is silent and keeps the last status,
// which nothing ever clears. Signals fire only when a value changes.
//
// Main thread only; state, launcher and commands' connection must outlive
// the model.
#ifndef CORVANE_CONNECTION_CONNECTION_MODEL_H_
#define CORVANE_CONNECTION_CONNECTION_MODEL_H_

#include <QFuture>
#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "app/Corvane/Connection/log_target.h"
#include "app/Corvane/Connection/restart_failure.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/OrvikClient/Sources/daemon_launching.h"
#include "corvane/v1/system.pb.h"

namespace corvane::connection {

class ConnectionModel : public QObject {
  Q_OBJECT

 public:
  // channel: the application's release channel; home: the user's home
  // folder; exists: the test for LogTarget's fallbacks (the disk when null).
  ConnectionModel(state::DaemonState* state, orvikclient::DaemonLaunching* launcher, state::DaemonCommands commands,
                  std::string channel, std::string home, PathExists exists = nullptr, QObject* parent = nullptr);

  // Follows the mirror: fetches the status now when connected and again
  // each time the connection comes back. Once.
  void Start();

  // Restarts the daemon with the reason "app" / stops it. The future
  // finishes once the outcome has been applied (after the failure report).
  QFuture<void> Restart();
  QFuture<void> Kill();

  // Fetches the status once; a failure keeps the last one.
  void RefreshStatus();

  // The status's version while connected and not empty.
  std::optional<std::string> DaemonVersion() const;
  // What "Reveal Log" selects (LogTargetFor over the last status).
  std::string LogTarget() const;

  state::DaemonState* state() const { return state_; }
  const state::DaemonCommands& commands() const { return commands_; }
  const std::string& channel() const { return channel_; }
  bool restarting() const { return restarting_; }
  bool killing() const { return killing_; }
  // The last status fetched, none before the first.
  const std::optional<corvane::v1::StatusResponse>& status() const { return status_; }
  // Another reader's fetch; StatusChanged only when it differs.
  void SetStatus(const corvane::v1::StatusResponse& status);

  void SetOnFailure(std::function<void(const RestartFailure&)> on_failure) { on_failure_ = std::move(on_failure); }

 Q_SIGNALS:
  void StatusChanged();
  void RestartingChanged();
  void KillingChanged();

 private:
  QFuture<void> Run(DaemonAction action);
  void SetFlag(DaemonAction action, bool on);

  state::DaemonState* state_;
  orvikclient::DaemonLaunching* launcher_;
  state::DaemonCommands commands_;
  std::string channel_;
  std::string home_;
  PathExists exists_;
  std::function<void(const RestartFailure&)> on_failure_;
  std::optional<corvane::v1::StatusResponse> status_;
  bool restarting_ = false;
  bool killing_ = false;
  bool started_ = false;
};

}  // namespace corvane::connection

#endif  // CORVANE_CONNECTION_CONNECTION_MODEL_H_
