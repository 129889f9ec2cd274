// The bus's shared state. Internal to this package.
//
// One ring holds the events of the last numbers; each subscription is a
// cursor into it. mu guards the ring, the numbers and every subscription's
// cursor; wake functions and log writes run after it is released.
#ifndef CORVANE_EVENTS_CORE_H_
#define CORVANE_EVENTS_CORE_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/internal/events/published.h"
#include "core/internal/events/subscription.h"
#include "core/internal/log/logger.h"

namespace corvane::eventlog {
class Log;
}  // namespace corvane::eventlog

namespace corvane::events::detail {

using Wakes = std::vector<std::function<void()>>;

class Core {
 public:
  Core(eventlog::Log* event_log, size_t size, size_t max_bytes, log::Logger logger);

  struct Slot {
    PublishedRef event;
    bool replayable = false;
    size_t bytes = 0;  // the event's encoded size
  };

  // The slot of number n, which must lie in the ring.
  Slot& At(uint64_t n) { return ring[(n - 1) % ring.size()]; }
  bool CanReplay(std::string_view from_epoch, uint64_t after);

  // Puts event, of the given encoded size, in the next slot; takes the
  // oldest events out of replay while the ring holds more than max_bytes,
  // lets go of those that no subscriber still needs, and closes the
  // subscriptions it leaves too far behind. The wakes are to be called
  // after mu is released.
  void Append(PublishedRef event, size_t bytes, bool replayable, Wakes* wakes);
  // Registers sub with its cursor after number `after`.
  void Register(const std::shared_ptr<Subscription>& sub, uint64_t after);
  // Closes sub, unless that happened before; it hands out up to `end`.
  void Close(Subscription* sub, errs::Error err, uint64_t end, Wakes* wakes);
  void CloseAll(Wakes* wakes);

  // A closed subscription whose next event has been let go of has nothing
  // more to hand out; an open one never falls that far behind.
  bool Ready(const Subscription& s) const {
    return s.first_ || (s.next_ <= (s.closed_ ? s.end_ : seq) && s.next_ > released);
  }
  bool Finished(const Subscription& s) const {
    return s.closed_ && !s.first_ && (s.next_ > s.end_ || s.next_ <= released);
  }
  // The next event of s, which must be Ready.
  PublishedRef TakeOne(Subscription& s);
  void SetWritten(Subscription& s, uint64_t written);

  // Drops sub with no error once ctx ends. The callback may run after the
  // bus is gone, so it holds neither the bus nor the subscription.
  static void DropWhenDone(const std::shared_ptr<Core>& self, const std::shared_ptr<Subscription>& sub,
                           const ctx::Context& ctx);
  static std::shared_ptr<Subscription> NewSubscription(std::shared_ptr<Core> core) {
    return std::shared_ptr<Subscription>(new Subscription(std::move(core)));
  }
  static void SetFirst(Subscription& s, PublishedRef first) { s.first_ = std::move(first); }
  static void Run(Wakes& wakes) {
    for (auto& wake : wakes) wake();
  }

  eventlog::Log* const event_log;
  const log::Logger logger;
  const std::string epoch;
  const size_t size;       // numbers kept for replay
  const size_t max_bytes;  // encoded bytes kept for replay

  std::mutex mu;
  std::condition_variable ready;  // for subscribers blocked in Next
  int blocked = 0;
  std::vector<Slot> ring;  // at least kQueueSize + 1 slots
  uint64_t seq = 0;
  // Numbers up to cold are out of replay; the events of those up to
  // released are let go of. bytes is the size of the events after cold.
  uint64_t cold = 0;
  uint64_t released = 0;
  size_t bytes = 0;
  std::unordered_map<Subscription*, std::shared_ptr<Subscription>> subs;
  std::set<std::pair<uint64_t, Subscription*>> by_written;  // the furthest behind first
  std::vector<Subscription*> armed;                          // waiting for the next event
};

}  // namespace corvane::events::detail

#endif  // CORVANE_EVENTS_CORE_H_
