/*
 * Alternates a pause and a Hello: Wait schedules Ask, and an OK answer calls Wait again, so the
 * interval counts from the answer and Hellos do not overlap.
 */
#include "app/OrvikClient/Sources/liveness_probe.h"

#include "app/OrvikClient/Sources/log.h"

namespace corvane::orvikclient {

LivenessProbe::LivenessProbe(std::shared_ptr<DaemonConnection> conn, PauseClock* clock)
    : conn_(std::move(conn)), clock_(clock) {
  Wait();
}

void LivenessProbe::Wait() {
  pause_ = clock_->Start(kInterval, [this] { Ask(); });
}

void LivenessProbe::Ask() {
  conn_->Hello(kTimeout, this, [this](const grpc::Status& status, corvane::v1::HelloResponse) {
    if (status.ok()) return Wait();
    if (conn_->closed()) return;  // stopped with its attempt
    qCInfo(EventsLog, "orvikd did not answer: %s", status.error_message().c_str());
    // Nothing calls Wait on this path, so the probing ends here.
    conn_->Close();
  });
}

}  // namespace corvane::orvikclient
