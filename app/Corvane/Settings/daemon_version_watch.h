// DaemonVersionWatch: the version of the orvikd the application talks to,
// for the Updates pane and the About window: none while disconnected,
// before the first status, and when the daemon reports an empty version.
// Either it follows the program's connection model, which fetches the
// status at each connection, or, where there is none (fixture mode), it
// asks Status itself each time the mirror becomes connected; then only the
// answer of the latest ask counts, and only while still connected.
//
//   DaemonVersionWatch watch(&connection);
//   DaemonVersionWatch watch(&state, [commands]() mutable { return commands.Status(); });
//   connect(&watch, &DaemonVersionWatch::Changed, label, [&] { label->setText(...watch.version()...); });
//
// Main thread only; the state outlives the watch.
#ifndef CORVANE_SETTINGS_DAEMON_VERSION_WATCH_H_
#define CORVANE_SETTINGS_DAEMON_VERSION_WATCH_H_

#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/Corvane/Connection/connection_model.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/reply.h"
#include "corvane/v1/system.pb.h"

namespace corvane::settings {

class DaemonVersionWatch : public QObject {
  Q_OBJECT

 public:
  using Status = std::function<state::Reply<corvane::v1::StatusResponse>()>;

  DaemonVersionWatch(state::DaemonState* state, Status status, QObject* parent = nullptr);
  // Follows connection, which outlives the watch.
  explicit DaemonVersionWatch(connection::ConnectionModel* connection, QObject* parent = nullptr);

  // The daemon's reported version while connected (unescaped).
  const std::optional<std::string>& version() const { return version_; }

 Q_SIGNALS:
  void Changed();

 private:
  void Follow();
  void Set(std::optional<std::string> version);

  state::DaemonState* state_;
  Status status_;
  std::optional<std::string> version_;
  uint64_t asks_ = 0;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_DAEMON_VERSION_WATCH_H_
