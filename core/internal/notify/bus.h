// The store's callbacks wired to the event bus, as the daemon runs it.
//
//   notify::Store store(notify::BusOptions(bus, timers));
//
// A stored notification goes out as a `notification` event through
// PublishLive: it is never replayed or logged, so a client that missed one
// gets a snapshot with the unread list instead. Ids that became read go out
// as a replayable, non-durable `notifications_read` event.
#ifndef CORVANE_NOTIFY_BUS_H_
#define CORVANE_NOTIFY_BUS_H_

#include "core/internal/notify/store.h"

namespace corvane::events {
class Bus;
}  // namespace corvane::events

namespace corvane::notify {

// Default options with publish and on_read set to publish on bus, and the
// hold timed by timers; both must outlive the store.
Options BusOptions(events::Bus& bus, ctx::TimerService& timers);

}  // namespace corvane::notify

#endif  // CORVANE_NOTIFY_BUS_H_
