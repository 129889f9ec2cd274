#include "core/internal/events/bus.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/eventlog/log.h"
#include "core/internal/events/core.h"
#include "core/internal/events/record.h"
#include "core/internal/ids/ids.h"
#include "corvane/v1/event.pb.h"

namespace corvane::events {

namespace detail {

Core::Core(eventlog::Log* event_log, size_t size, size_t max_bytes, log::Logger logger)
    : event_log(event_log),
      logger(std::move(logger)),
      epoch(ids::New()),
      size(size),
      max_bytes(max_bytes),
      ring(std::max(size, kQueueSize + 1)) {}

bool Core::CanReplay(std::string_view from_epoch, uint64_t after) {
  if (from_epoch != epoch || after > seq) return false;
  uint64_t missed = seq - after;
  if (missed > std::min<uint64_t>(seq, size) || missed > kQueueSize) return false;
  for (uint64_t n = after + 1; n <= seq; ++n) {
    if (!At(n).replayable) return false;
  }
  return true;
}

void Core::Append(PublishedRef event, size_t event_bytes, bool replayable, Wakes* wakes) {
  ++seq;
  // The slot's previous number leaves the ring now.
  if (seq > ring.size()) {
    uint64_t leaving = seq - ring.size();
    if (cold < leaving) {
      cold = leaving;
      bytes -= At(leaving).bytes;
    }
    released = std::max(released, leaving);
  }
  At(seq) = Slot{std::move(event), replayable, event_bytes};
  bytes += event_bytes;
  // Beyond the byte bound, events leave replay as live-only ones are; the
  // newest stays.
  while (bytes > max_bytes && cold + 1 < seq) {
    Slot& oldest = At(++cold);
    oldest.replayable = false;
    bytes -= oldest.bytes;
  }
  // Only the subscriber furthest behind can have fallen too far.
  while (!by_written.empty() && seq - by_written.begin()->first > kQueueSize) {
    Close(by_written.begin()->second, ErrSlow, seq - 1, wakes);
  }
  // Out of replay and written by every open subscription: nobody takes it
  // from the ring again.
  uint64_t needed_after = by_written.empty() ? seq : by_written.begin()->first;
  while (released < std::min(cold, needed_after)) At(++released).event.reset();
  for (Subscription* s : armed) {
    wakes->push_back(std::move(s->wake_));
    s->wake_ = nullptr;
  }
  armed.clear();
}

void Core::Register(const std::shared_ptr<Subscription>& sub, uint64_t after) {
  sub->next_ = after + 1;
  sub->written_ = after;
  sub->registered_ = true;
  subs.emplace(sub.get(), sub);
  by_written.emplace(after, sub.get());
}

void Core::Close(Subscription* sub, errs::Error err, uint64_t end, Wakes* wakes) {
  if (sub->closed_) return;
  sub->closed_ = true;
  sub->err_ = std::move(err);
  sub->end_ = end;
  if (sub->wake_) {
    wakes->push_back(std::move(sub->wake_));
    sub->wake_ = nullptr;
    armed.erase(std::find(armed.begin(), armed.end(), sub));
  }
  if (!sub->registered_) return;
  sub->registered_ = false;
  by_written.erase({sub->written_, sub});
  auto it = subs.find(sub);
  // Let go after the wakes have run: the last reference may be here.
  std::shared_ptr<Subscription> keep = std::move(it->second);
  subs.erase(it);
  wakes->push_back([keep] {});
}

void Core::CloseAll(Wakes* wakes) {
  std::vector<Subscription*> all;
  for (auto& [ptr, sub] : subs) all.push_back(ptr);
  for (Subscription* sub : all) Close(sub, {}, seq, wakes);
}

PublishedRef Core::TakeOne(Subscription& s) {
  if (s.first_) return std::move(s.first_);
  return At(s.next_++).event;
}

void Core::SetWritten(Subscription& s, uint64_t written) {
  if (written == s.written_) return;
  if (s.registered_) {
    // The same node, moved: no allocation per update.
    auto node = by_written.extract({s.written_, &s});
    node.value().first = written;
    by_written.insert(std::move(node));
  }
  s.written_ = written;
}

void Core::DropWhenDone(const std::shared_ptr<Core>& self, const std::shared_ptr<Subscription>& sub,
                        const ctx::Context& ctx) {
  std::weak_ptr<Core> weak_core = self;
  std::weak_ptr<Subscription> weak_sub = sub;
  sub->stop_ = ctx::AfterFunc(ctx, [weak_core, weak_sub] {
    auto core = weak_core.lock();
    auto ended = weak_sub.lock();
    if (!core || !ended) return;
    Wakes wakes;
    {
      std::lock_guard lock(core->mu);
      core->Close(ended.get(), {}, core->seq, &wakes);
    }
    core->ready.notify_all();
    Run(wakes);
  });
}

}  // namespace detail

namespace {

void Stamp(v1::Event& event, uint64_t seq, const std::string& epoch) {
  clock::Time now = clock::Now();
  event.set_seq(seq);
  event.set_epoch(epoch);
  event.mutable_time()->set_seconds(now.Unix());
  event.mutable_time()->set_nanos(now.Nanosecond());
}

// A snapshot taken outside the lock may see changes whose events are
// published meanwhile; it is retried when more of them came than a
// subscriber may fall behind.
constexpr int kSnapshotTries = 3;

}  // namespace

Bus::Bus(eventlog::Log* event_log, int size, log::Logger logger, size_t max_bytes)
    : core_(std::make_shared<detail::Core>(event_log, size < 1 ? 1 : static_cast<size_t>(size), max_bytes,
                                           std::move(logger))) {}

Bus::~Bus() {
  detail::Wakes wakes;
  {
    std::lock_guard lock(core_->mu);
    core_->CloseAll(&wakes);
  }
  core_->ready.notify_all();
  detail::Core::Run(wakes);
}

const std::string& Bus::Epoch() const { return core_->epoch; }

PublishedRef Bus::Publish(std::unique_ptr<v1::Event> event, bool durable) {
  return PublishEvent(std::make_shared<Published>(std::move(*event)), durable, /*replayable=*/true);
}

PublishedRef Bus::Publish(std::unique_ptr<google::protobuf::Arena> arena, v1::Event* event, bool durable) {
  return PublishEvent(std::make_shared<Published>(std::move(arena), event), durable, /*replayable=*/true);
}

void Bus::PublishLive(std::unique_ptr<v1::Event> event) {
  PublishEvent(std::make_shared<Published>(std::move(*event)), /*durable=*/false, /*replayable=*/false);
}

PublishedRef Bus::PublishEvent(std::shared_ptr<Published> shared, bool durable, bool replayable) {
  detail::Core& c = *core_;
  v1::Event& stamped = shared->mutable_event();
  stamped.mutable_time();  // allocated before the lock is taken
  // Measured before the stamp, which adds a few bytes at most.
  size_t event_bytes = stamped.ByteSizeLong();
  detail::Wakes wakes;
  bool blocked;
  {
    std::lock_guard lock(c.mu);
    Stamp(stamped, c.seq + 1, c.epoch);
    c.Append(shared, event_bytes, replayable, &wakes);
    blocked = c.blocked > 0;
  }
  if (blocked) c.ready.notify_all();
  detail::Core::Run(wakes);
  if (!durable || c.event_log == nullptr) return shared;

  // Outside the bus lock: two durable events published at once may reach
  // the log in the other order, which numbers them in its own.
  const v1::Event& ev = shared->event();
  auto record = LogRecord(ev);
  if (!record.ok()) {
    c.logger.Error("encode event for log", {{"type", LogType(ev)}, {"err", record.error()}});
    return shared;
  }
  auto written = c.event_log->Append(std::move(*record));
  if (!written.ok()) {
    c.logger.Warn("append event to log", {{"type", LogType(ev)}, {"err", written.error()}});
  }
  return shared;
}

errs::Error Bus::Record(eventlog::Event record) {
  if (core_->event_log == nullptr) return {};
  auto written = core_->event_log->Append(std::move(record));
  return written.ok() ? errs::Error() : written.error();
}

errs::Result<std::shared_ptr<Subscription>> Bus::Subscribe(const ctx::Context& ctx, std::string_view epoch,
                                                           uint64_t after_seq, const SnapshotFunc& snapshot) {
  detail::Core& c = *core_;
  std::shared_ptr<Subscription> sub = detail::Core::NewSubscription(core_);
  uint64_t pin = 0;
  bool replayed = false;
  {
    std::lock_guard lock(c.mu);
    replayed = c.CanReplay(epoch, after_seq);
    if (replayed) {
      c.Register(sub, after_seq);
    } else {
      pin = c.seq;
    }
  }
  if (replayed) {
    detail::Core::DropWhenDone(core_, sub, ctx);
    return sub;
  }

  for (int tries = 1;; tries++) {
    // Pinned to number `pin`: what is published after it follows the
    // snapshot, even if the snapshot already shows its change.
    auto first = std::make_shared<Published>(v1::Event());
    v1::Event& ev = first->mutable_event();
    if (snapshot) {
      errs::Error err = snapshot(ctx, ev.mutable_snapshot());
      if (err) return err;
    } else {
      ev.mutable_snapshot();
    }
    Stamp(ev, pin, c.epoch);
    std::lock_guard lock(c.mu);
    if (c.seq - pin <= kQueueSize || tries == kSnapshotTries) {
      detail::Core::SetFirst(*sub, std::move(first));
      c.Register(sub, pin);
      if (c.seq - pin > kQueueSize) {
        detail::Wakes none;
        c.Close(sub.get(), ErrSlow, pin, &none);
      }
      break;
    }
    pin = c.seq;
  }
  detail::Core::DropWhenDone(core_, sub, ctx);
  return sub;
}

}  // namespace corvane::events
