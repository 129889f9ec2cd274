// EventStream: the application's one supervisor of its link to orvikd.
//
// It turns the daemon's Subscribe stream into an endless series of
// StreamUpdates that survives daemon restarts, upgrades and broken
// connections: it starts the daemon through the launcher when needed,
// connects, says Hello (5 s), restarts a daemon of another version once
// (VersionCheck), subscribes from the last event it saw, probes the live
// connection (LivenessProbe), and reconnects after pauses of 0.1 s doubling
// to 2 s, which start again at 0.1 s only after a live subscription.
//
// Everything runs on the main thread's event loop; updates leave in order
// as the Updated signal. The first update of a fresh stream is a snapshot;
// after a live subscription ends: disconnected, and when the next one is
// accepted: reconnected, then what the daemon sends (a replay of the missed
// events, or a snapshot). Stop sends no disconnected.
//
//   EventStream stream(&launcher, AppVersion());
//   connect(&stream, &EventStream::Updated, &state, &DaemonState::Apply);
//   stream.Start();
//
// Logs to the "events" category.
#ifndef CORVANE_ORVIKCLIENT_EVENT_STREAM_H_
#define CORVANE_ORVIKCLIENT_EVENT_STREAM_H_

#include <QObject>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/OrvikClient/Sources/daemon_connection.h"
#include "app/OrvikClient/Sources/daemon_launching.h"
#include "app/OrvikClient/Sources/liveness_probe.h"
#include "app/OrvikClient/Sources/pause_clock.h"
#include "app/OrvikClient/Sources/stream_update.h"
#include "app/OrvikClient/Sources/version_check.h"

namespace corvane::orvikclient {

class EventStream : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kFirstPause{100};
  static constexpr std::chrono::milliseconds kLongestPause{2000};
  static constexpr std::chrono::milliseconds kHelloTimeout{5000};

  // Nothing starts yet. clock is for the pauses and the probe (the real one
  // when null); launcher and clock must outlive the stream.
  EventStream(DaemonLaunching* launcher, std::string client_version, PauseClock* clock = nullptr);
  ~EventStream() override;

  // Starts supervising; an earlier run is stopped first (without a
  // disconnected). The stored epoch and sequence number are kept, so a
  // second Start may begin with reconnected and a replay.
  void Start();
  // Stops supervising and closes the current connection; no disconnected.
  void Stop();

  // Drops the current connection: its calls in flight are cancelled and it
  // takes no new ones. The attempt ends as a broken stream does
  // (disconnected when it was live, or a failed connect during the
  // handshake), and the supervision connects afresh on a new channel after
  // its pause. Nothing happens between attempts.
  void DropConnection();

  // The current connection while its subscription is accepted and it is
  // not closed, else null.
  // Callers use it for one call and do not keep it.
  std::shared_ptr<DaemonConnection> LiveConnection() const;

 Q_SIGNALS:
  void Updated(const corvane::orvikclient::StreamUpdate& update);

 private:
  enum class FollowResult { kNeverLive, kWasLive, kConnectFailed, kRestartedForVersion };

  void ConnectPhase();
  void Follow();
  void Subscribe();
  void EndAttempt(FollowResult result);
  void PauseThenConnect();
  // Whether a callback of run `run` still belongs to the current run.
  bool Current(uint64_t run) const { return running_ && run == run_; }

  DaemonLaunching* launcher_;
  std::string client_version_;
  QtPauseClock real_clock_;
  PauseClock* clock_;
  VersionCheck version_check_;

  std::string epoch_;
  uint64_t last_seq_ = 0;
  std::optional<std::string> socket_;
  std::shared_ptr<DaemonConnection> connection_;
  std::unique_ptr<LivenessProbe> probe_;
  bool ever_live_ = false;
  bool live_ = false;

  // The supervision: which run is current, and the state of its loop.
  bool running_ = false;
  uint64_t run_ = 0;
  std::chrono::milliseconds pause_length_ = kFirstPause;
  int failed_connects_ = 0;
  std::unique_ptr<Pause> pause_;
};

}  // namespace corvane::orvikclient

#endif  // CORVANE_ORVIKCLIENT_EVENT_STREAM_H_
