// StreamUpdate: one update of the event stream, in the order the consumer
// applies them.
//
//   snapshot      the daemon's full state (an Event whose payload was one)
//   event         one change, the whole Event (payload possibly unset)
//   disconnected  a subscription that had been accepted has ended
//   reconnected   a new subscription was accepted after an earlier one
#ifndef CORVANE_ORVIKCLIENT_STREAM_UPDATE_H_
#define CORVANE_ORVIKCLIENT_STREAM_UPDATE_H_

#include <QMetaType>

#include "corvane/v1/event.pb.h"

namespace corvane::orvikclient {

struct StreamUpdate {
  enum class Kind { kSnapshot, kEvent, kDisconnected, kReconnected };

  Kind kind = Kind::kDisconnected;
  corvane::v1::Snapshot snapshot;  // kSnapshot
  corvane::v1::Event event;        // kEvent

  static StreamUpdate Snapshot(corvane::v1::Snapshot s) {
    StreamUpdate u;
    u.kind = Kind::kSnapshot;
    u.snapshot = std::move(s);
    return u;
  }
  static StreamUpdate Event(corvane::v1::Event e) {
    StreamUpdate u;
    u.kind = Kind::kEvent;
    u.event = std::move(e);
    return u;
  }
  static StreamUpdate Disconnected() { return StreamUpdate{Kind::kDisconnected, {}, {}}; }
  static StreamUpdate Reconnected() { return StreamUpdate{Kind::kReconnected, {}, {}}; }
};

}  // namespace corvane::orvikclient

Q_DECLARE_METATYPE(corvane::orvikclient::StreamUpdate)

#endif  // CORVANE_ORVIKCLIENT_STREAM_UPDATE_H_
