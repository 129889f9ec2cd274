// Subscription: one subscriber's cursor into the Bus's ring of events.
//
//   auto sub = bus.Subscribe(call, req.epoch(), req.after_seq(), snapshot);
//   if (!sub.ok()) return sub.error();
//   while (auto event = (*sub)->Next()) Send(*event);
//   if ((*sub)->Err()) return (*sub)->Err();   // ErrSlow
//
// A subscriber may fall at most kQueueSize events behind, counted from the
// last event it has written (Written; Next and TryNext count what they hand
// out as written). The bus never waits for a consumer: the publish that
// would put one further behind closes the subscription with ErrSlow. It is
// also closed, with no error, when the subscriber's context ends. Events
// published before the close are still handed out; Next returns null only
// after the last of them.
//
// A stream writer that must not block uses Take, Written and WhenReady:
//
//   std::vector<PublishedRef> batch;
//   sub->Take(64, &batch);          // ready now; does not wait
//   ... write them; once on the socket: sub->Written(batch.size());
//   if (batch.empty() && !sub->Finished() && !sub->WhenReady(wake)) { /* wake comes later */ }
//
// Events are shared with every other subscriber and the bus's ring: treat
// them as read-only.
#ifndef CORVANE_EVENTS_SUBSCRIPTION_H_
#define CORVANE_EVENTS_SUBSCRIPTION_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/internal/ctx/after_func.h"
#include "core/internal/errs/error.h"
#include "core/internal/events/published.h"

namespace corvane::events {

inline const errs::Error ErrSlow = errs::New("subscriber too slow");

// How far behind a subscriber may fall, and so also the most events a
// reconnecting subscriber can be given as a replay.
inline constexpr size_t kQueueSize = 1024;

using EventRef = std::shared_ptr<const v1::Event>;

namespace detail {
class Core;
}  // namespace detail

class Subscription {
 public:
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // The next event; blocks while none is ready and the subscription is
  // open. Null once it is closed and everything before the close was
  // handed out. Next and TryNext take what is ready in batches, which then
  // count as written; call them (and Take) from one thread at a time.
  EventRef Next();
  // Like Next, but null at once when nothing is ready.
  EventRef TryNext();

  // Appends to *out up to max events ready now, in order, and moves past
  // them. They count as unwritten until Written.
  void Take(size_t max, std::vector<PublishedRef>* out);
  // Counts the n oldest taken events as written to the socket.
  void Written(size_t n);
  // True when an event is ready or the subscription has finished. Else
  // arranges for wake to be called once, from the thread that publishes
  // the next event or closes the subscription, and returns false.
  bool WhenReady(std::function<void()> wake);
  // Closed, and every event before the close taken.
  bool Finished() const;

  // Why it was closed: ErrSlow when the subscriber fell behind, nil when
  // its context ended (or while it is open).
  errs::Error Err() const;

 private:
  friend class detail::Core;
  explicit Subscription(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

  // The next of a batch taken for Next and TryNext.
  EventRef Handed();

  const std::shared_ptr<detail::Core> core_;
  std::vector<PublishedRef> batch_;  // the consumer's own
  size_t handed_ = 0;
  // Guarded by the bus lock.
  PublishedRef first_;  // a snapshot, handed out before the ring's events
  uint64_t next_ = 1;   // the next number to hand out
  uint64_t written_ = 0;
  uint64_t end_ = 0;  // the last number handed out, once closed
  bool closed_ = false;
  bool registered_ = false;
  errs::Error err_;
  std::function<void()> wake_;
  ctx::Registration stop_;  // drops the subscription when its context ends
};

}  // namespace corvane::events

#endif  // CORVANE_EVENTS_SUBSCRIPTION_H_
