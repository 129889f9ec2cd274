// LivenessProbe: checks that the daemon behind a live connection still
// answers. Every 5 s it sends Hello with a 3 s time-out; when one fails it
// logs "orvikd did not answer: <status>" and closes the connection, which
// ends the subscription on it. Destroying the probe stops it.
#ifndef CORVANE_ORVIKCLIENT_LIVENESS_PROBE_H_
#define CORVANE_ORVIKCLIENT_LIVENESS_PROBE_H_

#include <QObject>
#include <memory>

#include "app/OrvikClient/Sources/daemon_connection.h"
#include "app/OrvikClient/Sources/pause_clock.h"

namespace corvane::orvikclient {

class LivenessProbe : public QObject {
 public:
  static constexpr std::chrono::milliseconds kInterval{5000};
  static constexpr std::chrono::milliseconds kTimeout{3000};

  LivenessProbe(std::shared_ptr<DaemonConnection> conn, PauseClock* clock);

 private:
  void Wait();
  void Ask();

  std::shared_ptr<DaemonConnection> conn_;
  PauseClock* clock_;
  std::unique_ptr<Pause> pause_;
};

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_LIVENESS_PROBE_H_
