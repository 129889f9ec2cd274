/*
 * Runs a loop of connection attempts: ConnectPhase gets a socket, Follow opens a connection and
 * says Hello, Subscribe passes events on, and EndAttempt picks what comes next, as a rule a pause
 * that leads back to ConnectPhase. Callbacks from the launcher, the connection and the version
 * check carry their run's number and do nothing once Current rejects it. The last event's epoch
 * and sequence number outlive attempts and runs, so a new subscription asks to resume from there.
 */
#include "app/OrvikClient/Sources/event_stream.h"

#include "app/OrvikClient/Sources/log.h"
#include "app/OrvikClient/Sources/subscription.h"

namespace corvane::orvikclient {

namespace v1 = corvane::v1;

EventStream::EventStream(DaemonLaunching* launcher, std::string client_version, PauseClock* clock)
    : launcher_(launcher),
      client_version_(std::move(client_version)),
      clock_(clock != nullptr ? clock : &real_clock_),
      version_check_(client_version_, launcher) {}

EventStream::~EventStream() { Stop(); }

void EventStream::Start() {
  Stop();
  running_ = true;
  ++run_;
  pause_length_ = kFirstPause;
  failed_connects_ = 0;
  ConnectPhase();
}

void EventStream::Stop() {
  if (!running_) return;
  running_ = false;
  // A callback still under way from this run keeps the old number, so it stays ignored even after
  // a later Start sets running_ again.
  ++run_;
  pause_.reset();
  probe_.reset();
  if (connection_) connection_->Close();
  connection_.reset();
}

void EventStream::DropConnection() {
  // The attempt's own handlers see the cancelled calls and end it.
  if (connection_) connection_->Close();
}

std::shared_ptr<DaemonConnection> EventStream::LiveConnection() const {
  // A connection closed by a drop or by the probe is no longer handed out,
  // though its attempt ends only when the subscription's end arrives.
  return live_ && connection_ && !connection_->closed() ? connection_ : nullptr;
}

void EventStream::ConnectPhase() {
  // A known socket is tried again after one failed connect; the second makes the launcher run
  // again, which may report a new socket.
  if (socket_ && failed_connects_ < 2) return Follow();
  uint64_t run = run_;
  launcher_->EnsureRunning([this, run, guard = QPointer<QObject>(this)](errs::Result<LaunchInfo> info) {
    // guard is tested first, because Current reads members of a stream that may be gone.
    if (!guard || !Current(run)) return;
    if (info.ok()) {
      socket_ = info->socket;
    } else {
      qCCritical(EventsLog, "start orvikd: %s", info.error().message().c_str());
    }
    failed_connects_ = 0;
    // A failed launch still goes on to Follow when an earlier socket is known; only without one is
    // there nothing to connect to.
    if (!socket_) return PauseThenConnect();
    Follow();
  });
}

void EventStream::Follow() {
  // live_ still holds the last attempt's value; left true, a subscription refused after a live one
  // would report a second Disconnected.
  live_ = false;
  connection_ = DaemonConnection::Open(*socket_, client_version_);
  if (!connection_) {
    qCCritical(EventsLog, "connect %s: gRPC refused to create the channel", socket_->c_str());
    return EndAttempt(FollowResult::kConnectFailed);
  }
  uint64_t run = run_;
  connection_->Hello(kHelloTimeout, this, [this, run](const grpc::Status& status, v1::HelloResponse hello) {
    if (!Current(run)) return;
    if (!status.ok()) {
      connection_->Close();
      qCDebug(EventsLog, "hello: %s", status.error_message().c_str());
      connection_.reset();
      return EndAttempt(FollowResult::kConnectFailed);
    }
    version_check_.RestartIfSkewed(hello.daemon_version(), [this, run, guard = QPointer<QObject>(this)](bool restarted) {
      if (!guard || !Current(run)) return;
      if (restarted) {
        connection_->Close();
        connection_.reset();
        return EndAttempt(FollowResult::kRestartedForVersion);
      }
      Subscribe();
    });
  });
}

void EventStream::Subscribe() {
  probe_ = std::make_unique<LivenessProbe>(connection_, clock_);
  v1::SubscribeRequest request;
  request.set_epoch(epoch_);
  request.set_after_seq(last_seq_);
  uint64_t run = run_;
  SubscriptionHandlers handlers;
  handlers.accepted = [this, run] {
    if (!Current(run)) return;
    // Set before the signal, so a slot can already get the connection from LiveConnection.
    live_ = true;
    if (ever_live_) Q_EMIT Updated(StreamUpdate::Reconnected());
    ever_live_ = true;
  };
  handlers.event = [this, run](v1::Event event) {
    if (!Current(run)) return;
    // Stored before the signal, so the position already covers this event if a slot starts a new
    // run.
    epoch_ = event.epoch();
    last_seq_ = event.seq();
    if (event.payload_case() == v1::Event::kSnapshot) {
      Q_EMIT Updated(StreamUpdate::Snapshot(std::move(*event.mutable_snapshot())));
    } else {
      Q_EMIT Updated(StreamUpdate::Event(std::move(event)));
    }
  };
  handlers.ended = [this, run](const grpc::Status& status) {
    if (!Current(run)) return;
    if (status.ok()) {
      qCInfo(EventsLog, "event stream ended");
    } else {
      qCInfo(EventsLog, "event stream broke: %s", status.error_message().c_str());
    }
    connection_->Close();
    probe_.reset();
    connection_.reset();
    EndAttempt(live_ ? FollowResult::kWasLive : FollowResult::kNeverLive);
  };
  Subscription::Start(*connection_, std::move(request), this, std::move(handlers));
}

void EventStream::EndAttempt(FollowResult result) {
  switch (result) {
    case FollowResult::kNeverLive:
      break;
    case FollowResult::kWasLive:
      Q_EMIT Updated(StreamUpdate::Disconnected());
      if (!running_) return;  // a consumer stopped us from its slot
      failed_connects_ = 0;
      pause_length_ = kFirstPause;
      break;
    case FollowResult::kConnectFailed:
      ++failed_connects_;
      break;
    case FollowResult::kRestartedForVersion:
      // No pause here: the restarted daemon is tried at once.
      return ConnectPhase();
  }
  PauseThenConnect();
}

void EventStream::PauseThenConnect() {
  pause_ = clock_->Start(pause_length_, [this] {
    // Doubled after the wait, giving pauses of 100, 200, 400, 800, 1600 and then 2000 ms, as 3200
    // is capped.
    pause_length_ = std::min(pause_length_ * 2, kLongestPause);
    ConnectPhase();
  });
}

}  // namespace corvane::orvikclient
