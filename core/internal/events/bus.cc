#include "core/internal/events/bus.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/eventlog/log.h"
#include "core/internal/events/record.h"
#include "core/internal/ids/ids.h"
#include "corvane/v1/event.pb.h"

namespace corvane::events {

namespace detail {

// The bus's state. mu guards ring, seq and subs; a subscription's own lock
// is only ever taken inside it (or alone, by the consumer).
class Core {
 public:
  Core(eventlog::Log* event_log, size_t size, log::Logger logger)
      : event_log(event_log), logger(std::move(logger)), epoch(ids::New()), size(size) {}

  // The slot of number n, which must lie in the ring.
  EventRef& Slot(uint64_t n) { return ring[(n - 1) % size]; }
  // How many of the last numbers the ring holds.
  uint64_t Held() const { return std::min<uint64_t>(seq, size); }

  void Keep(EventRef slot) {
    ++seq;
    if (ring.size() < size) {
      ring.push_back(std::move(slot));
    } else {
      Slot(seq) = std::move(slot);
    }
  }

  void Deliver(const EventRef& event) {
    for (size_t i = 0; i < subs.size();) {
      if (subs[i]->Offer(event)) {
        ++i;
        continue;
      }
      subs[i]->Close(ErrSlow);
      subs[i] = std::move(subs.back());
      subs.pop_back();
    }
  }

  bool CanReplay(std::string_view from_epoch, uint64_t after) {
    if (from_epoch != epoch || after > seq) return false;
    uint64_t missed = seq - after;
    if (missed > Held() || missed > kQueueSize) return false;
    for (uint64_t n = after + 1; n <= seq; ++n) {
      if (!Slot(n)) return false;
    }
    return true;
  }

  // Removes sub and closes it with err, unless something else did first.
  void Drop(Subscription* sub, errs::Error err) {
    for (size_t i = 0; i < subs.size(); ++i) {
      if (subs[i].get() != sub) continue;
      sub->Close(std::move(err));
      subs[i] = std::move(subs.back());
      subs.pop_back();
      return;
    }
  }

  void CloseAll() {
    for (auto& sub : subs) sub->Close({});
    subs.clear();
  }

  // Drops sub with no error once ctx ends. The callback may run after the
  // bus is gone, so it holds neither the bus nor the subscription.
  static void DropWhenDone(const std::shared_ptr<Core>& self, const std::shared_ptr<Subscription>& sub,
                           const ctx::Context& ctx) {
    std::weak_ptr<Core> weak_core = self;
    std::weak_ptr<Subscription> weak_sub = sub;
    sub->stop_ = ctx::AfterFunc(ctx, [weak_core, weak_sub] {
      auto core = weak_core.lock();
      auto ended = weak_sub.lock();
      if (!core || !ended) return;
      std::lock_guard lock(core->mu);
      core->Drop(ended.get(), {});
    });
  }
  static bool Queue(Subscription* sub, EventRef event) { return sub->Offer(std::move(event)); }
  static std::shared_ptr<Subscription> NewSubscription() {
    return std::shared_ptr<Subscription>(new Subscription());
  }

  eventlog::Log* const event_log;
  const log::Logger logger;
  const std::string epoch;
  const size_t size;

  std::mutex mu;
  std::vector<EventRef> ring;  // slot of number n at (n-1) % size
  uint64_t seq = 0;
  std::vector<std::shared_ptr<Subscription>> subs;
};

}  // namespace detail

namespace {

void Stamp(v1::Event& event, uint64_t seq, const std::string& epoch) {
  clock::Time now = clock::Now();
  event.set_seq(seq);
  event.set_epoch(epoch);
  event.mutable_time()->set_seconds(now.Unix());
  event.mutable_time()->set_nanos(now.Nanosecond());
}

}  // namespace

Bus::Bus(eventlog::Log* event_log, int size, log::Logger logger)
    : core_(std::make_shared<detail::Core>(event_log, size < 1 ? 1 : static_cast<size_t>(size),
                                           std::move(logger))) {}

Bus::~Bus() {
  std::lock_guard lock(core_->mu);
  core_->CloseAll();
}

const std::string& Bus::Epoch() const { return core_->epoch; }

void Bus::Publish(std::unique_ptr<v1::Event> event, bool durable) {
  PublishEvent(std::move(event), durable, /*replayable=*/true);
}

void Bus::PublishLive(std::unique_ptr<v1::Event> event) {
  PublishEvent(std::move(event), /*durable=*/false, /*replayable=*/false);
}

void Bus::PublishEvent(std::unique_ptr<v1::Event> event, bool durable, bool replayable) {
  detail::Core& c = *core_;
  v1::Event& stamped = *event;
  stamped.mutable_time();  // allocated before the lock is taken
  EventRef shared(std::move(event));
  {
    std::lock_guard lock(c.mu);
    Stamp(stamped, c.seq + 1, c.epoch);
    c.Keep(replayable ? shared : nullptr);
    c.Deliver(shared);
  }
  if (!durable || c.event_log == nullptr) return;

  // Outside the bus lock: two durable events published at once may reach
  // the log in the other order, which numbers them in its own.
  auto record = LogRecord(*shared);
  if (!record.ok()) {
    c.logger.Error("encode event for log", {{"type", LogType(*shared)}, {"err", record.error()}});
    return;
  }
  auto written = c.event_log->Append(std::move(*record));
  if (!written.ok()) {
    c.logger.Warn("append event to log", {{"type", LogType(*shared)}, {"err", written.error()}});
  }
}

errs::Error Bus::Record(eventlog::Event record) {
  if (core_->event_log == nullptr) return {};
  auto written = core_->event_log->Append(std::move(record));
  return written.ok() ? errs::Error() : written.error();
}

errs::Result<std::shared_ptr<Subscription>> Bus::Subscribe(const ctx::Context& ctx, std::string_view epoch,
                                                           uint64_t after_seq, const SnapshotFunc& snapshot) {
  detail::Core& c = *core_;
  std::shared_ptr<Subscription> sub = detail::Core::NewSubscription();
  {
    std::lock_guard lock(c.mu);
    if (c.CanReplay(epoch, after_seq)) {
      // At most kQueueSize events: the queue takes them all.
      for (uint64_t n = after_seq + 1; n <= c.seq; ++n) detail::Core::Queue(sub.get(), c.Slot(n));
    } else {
      auto first = std::make_shared<v1::Event>();
      if (snapshot) {
        errs::Error err = snapshot(ctx, first->mutable_snapshot());
        if (err) return err;
      } else {
        first->mutable_snapshot();
      }
      Stamp(*first, c.seq, c.epoch);
      detail::Core::Queue(sub.get(), std::move(first));
    }
    c.subs.push_back(sub);
  }

  detail::Core::DropWhenDone(core_, sub, ctx);
  return sub;
}

}  // namespace corvane::events
