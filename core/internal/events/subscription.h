// Subscription: one subscriber's queue of events from the Bus.
//
//   auto sub = bus.Subscribe(call, req.epoch(), req.after_seq(), snapshot);
//   if (!sub.ok()) return sub.error();
//   while (auto event = (*sub)->Next()) Send(*event);
//   if ((*sub)->Err()) return (*sub)->Err();   // ErrSlow
//
// The queue holds at most kQueueSize events. The bus never waits for a
// consumer: when the queue is full at a publish, the subscription is closed
// with ErrSlow. It is also closed, with no error, when the subscriber's
// context ends. Events queued before the close are still handed out; Next
// returns null only after the last of them.
//
// Events are shared with every other subscriber and the bus's ring: treat
// them as read-only.
#ifndef CORVANE_EVENTS_SUBSCRIPTION_H_
#define CORVANE_EVENTS_SUBSCRIPTION_H_

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "core/internal/ctx/after_func.h"
#include "core/internal/errs/error.h"

namespace corvane::v1 {
class Event;
}  // namespace corvane::v1

namespace corvane::events {

inline const errs::Error ErrSlow = errs::New("subscriber too slow");

// Capacity of every subscriber's queue, and so also the most events a
// reconnecting subscriber can be given as a replay.
inline constexpr size_t kQueueSize = 1024;

using EventRef = std::shared_ptr<const v1::Event>;

namespace detail {
class Core;
}  // namespace detail

class Subscription {
 public:
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // The oldest queued event; blocks while the queue is empty and open.
  // Null once the queue is closed and empty.
  EventRef Next();

  // Like Next, but null at once when nothing is queued.
  EventRef TryNext();

  // Why the queue was closed: ErrSlow when the subscriber fell behind, nil
  // when its context ended (or while it is open).
  errs::Error Err() const;

 private:
  friend class detail::Core;
  Subscription() : queue_(kQueueSize) {}

  // Queues event without waiting; false when the queue is full.
  bool Offer(EventRef event);
  // Closes the queue once; later calls change nothing.
  void Close(errs::Error err);
  // The oldest event, or null when empty; mu_ held.
  EventRef Pop();

  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::vector<EventRef> queue_;  // circular, kQueueSize slots
  size_t head_ = 0;
  size_t count_ = 0;
  bool closed_ = false;
  errs::Error err_;
  ctx::Registration stop_;  // drops the subscription when its context ends
};

}  // namespace corvane::events

#endif  // CORVANE_EVENTS_SUBSCRIPTION_H_
