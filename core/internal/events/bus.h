// Bus: the daemon's one channel of change.
//
// Every component that changes what clients show publishes a corvane.v1
// Event here; every subscriber receives all events in one global order.
//
//   events::Bus bus(event_log, events::kRingSize, logger);
//   auto ev = std::make_unique<v1::Event>();
//   *ev->mutable_session_changed() = session;
//   bus.Publish(std::move(ev), /*durable=*/true);
//
// Each event gets the run's next sequence number (from 1), the run's epoch
// (a fresh id per bus) and the time. The bus keeps its ring of events for
// the last `size` numbers (and at least kQueueSize, for delivery), and no
// more than `max_bytes` of encoded events for replay: older ones leave
// replay as if they had been live-only, and are let go of once every open
// subscription has written them. A live-only event is delivered but never
// replayed. Durable events are also appended to the event log, after the
// bus lock is released.
//
// A reconnecting subscriber gives the epoch and number it saw last. It is
// replayed exactly what it missed when the epoch is this run's, the number
// is not above the current one, and the missed numbers (at most kQueueSize)
// all still have a replayable ring slot. Otherwise it gets one event
// carrying a snapshot of the whole state, numbered with the number current
// when the snapshot began; every later event follows it, so nothing is
// lost, though a change the snapshot already shows may come again as its
// event.
//
// Publishing is O(1) under the bus lock: it fills a slot and wakes the
// subscribers that wait. It never waits for a subscriber, and the snapshot
// runs outside the lock, so publishers never wait on its store reads.
#ifndef CORVANE_EVENTS_BUS_H_
#define CORVANE_EVENTS_BUS_H_

#include <google/protobuf/arena.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/eventlog/event.h"
#include "core/internal/events/subscription.h"
#include "core/internal/log/logger.h"

namespace corvane::v1 {
class Snapshot;
}  // namespace corvane::v1

namespace corvane::eventlog {
class Log;
}  // namespace corvane::eventlog

namespace corvane::events {

// The daemon's replay ring: the last this many sequence numbers, and no
// more than this many encoded bytes of them. In memory an event costs
// about three times its encoded size once a stream has sent it (the
// message and its wire form).
inline constexpr int kRingSize = 10000;
inline constexpr size_t kRingBytes = 4 << 20;

// Fills *snapshot with the whole state for a subscriber that cannot be
// replayed to. Called with the subscriber's context, outside the bus lock
// (it may publish).
using SnapshotFunc = std::function<errs::Error(const ctx::Context& ctx, v1::Snapshot* snapshot)>;

class Bus {
 public:
  // event_log may be null (no durable copies); it must outlive the bus. A
  // size below 1 keeps one slot.
  Bus(eventlog::Log* event_log, int size, log::Logger logger = log::Default(), size_t max_bytes = kRingBytes);
  // Closes every open subscription with no error.
  ~Bus();

  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // This run's epoch: 12 lower-case base32 characters, fixed for the bus's
  // life.
  const std::string& Epoch() const;

  // Numbers, stamps, keeps for replay and delivers event; when durable, also
  // appends it to the event log. Failures of the log are logged, never
  // returned. The event as published is returned for a caller that keeps
  // part of it (read-only, as every subscriber sees it).
  PublishedRef Publish(std::unique_ptr<v1::Event> event, bool durable);
  // The same for an event built on arena, which the published event keeps.
  PublishedRef Publish(std::unique_ptr<google::protobuf::Arena> arena, v1::Event* event, bool durable);

  // Numbers, stamps and delivers event, but never replays it: a
  // subscriber that missed it gets a snapshot.
  void PublishLive(std::unique_ptr<v1::Event> event);

  // Appends record straight to the event log, delivering nothing. Nil when
  // the bus has no log.
  errs::Error Record(eventlog::Event record);

  // Registers a subscriber that last saw (epoch, after_seq), empty and 0 for
  // none, and queues its replay or snapshot. The subscription is dropped
  // when ctx ends. A failing snapshot fails the call and registers nothing;
  // a null snapshot function stands for an empty snapshot.
  errs::Result<std::shared_ptr<Subscription>> Subscribe(const ctx::Context& ctx, std::string_view epoch,
                                                        uint64_t after_seq, const SnapshotFunc& snapshot);

 private:
  PublishedRef PublishEvent(std::shared_ptr<Published> event, bool durable, bool replayable);

  // Shared with the callbacks that drop subscriptions when their context
  // ends, which may outlive the bus.
  std::shared_ptr<detail::Core> core_;
};

}  // namespace corvane::events

#endif  // CORVANE_EVENTS_BUS_H_
