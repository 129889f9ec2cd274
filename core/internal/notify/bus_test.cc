/*
 * Runs a notification store wired to a real event bus and checks what subscribers see. Changes
 * made through Add, MarkRead and the like pass through the callbacks from BusOptions to the bus,
 * and a subscription yields them as events or, where it cannot resume, as a snapshot of the
 * store's unread list. Two tests put the store on a fake clock; the other two let the real timer
 * service end the hold. The last one keeps a client's view beside the store and compares the two.
 */
#include "core/internal/notify/bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/ctx/timer_service.h"
#include "core/internal/events/bus.h"
#include "core/internal/notify/test_fake_time.h"
#include "core/internal/notify/store.h"
#include "corvane/v1/event.pb.h"

namespace corvane::notify {
namespace {

using std::chrono::milliseconds;

Incoming Hook(const std::string& session, const std::string& title) {
  return Incoming{session, "w1", title, "", v1::NOTIFICATION_SOURCE_HOOK};
}

Incoming Osc(const std::string& session, const std::string& title) {
  return Incoming{session, "w1", title, "", v1::NOTIFICATION_SOURCE_OSC};
}

// The event service's snapshot, as far as notifications go: it reads the
// store under the bus lock.
events::SnapshotFunc SnapshotOf(const Store& store) {
  return [&store](const ctx::Context&, v1::Snapshot* snapshot) {
    for (auto& n : store.Unread()) *snapshot->add_notifications() = std::move(n);
    return errs::Error();
  };
}

// Takes what is queued without waiting, so it suits only changes whose publishing calls have
// already returned.
std::vector<events::EventRef> Drain(events::Subscription& sub) {
  std::vector<events::EventRef> out;
  while (auto ev = sub.TryNext()) out.push_back(std::move(ev));
  return out;
}

// One line per event: "notification <title>", "read <n> ids" or "snapshot <titles>".
std::string Describe(const v1::Event& ev) {
  switch (ev.payload_case()) {
    case v1::Event::kNotification:
      return "notification " + ev.notification().title();
    case v1::Event::kNotificationsRead:
      return "read " + std::to_string(ev.notifications_read().ids_size()) + " ids";
    case v1::Event::kSnapshot: {
      std::string titles;
      for (const auto& n : ev.snapshot().notifications()) titles += " " + n.title();
      return "snapshot" + titles;
    }
    default:
      return "other";
  }
}

std::vector<std::string> Describe(const std::vector<events::EventRef>& events) {
  std::vector<std::string> out;
  for (const auto& ev : events) out.push_back(Describe(*ev));
  return out;
}

TEST(NotifyBus, ChangesReachSubscribersInOrder) {
  ctx::TimerService timers;
  ASSERT_TRUE(timers.Start().ok());
  events::Bus bus(nullptr, events::kRingSize);
  testsupport::FakeClock time;
  Options o = BusOptions(bus, timers);
  // Room for two, so the third Add below has to push out the oldest.
  o.capacity = 2;
  Store store(OnFakeClock(time, o));
  // Added before anyone subscribes, so it can reach the subscriber only through the snapshot.
  store.Add(Hook("s1", "a"));

  auto [live, cancel] = ctx::WithCancel(ctx::Background());
  auto sub = bus.Subscribe(live, "", 0, SnapshotOf(store));
  ASSERT_TRUE(sub.ok()) << sub.error();
  // Taken now, because adding c removes this entry from the store.
  std::string id_a = store.All()[0].id();

  store.Add(Hook("s1", "b"));
  store.Add(Hook("s1", "c"));  // full: a goes, reported first
  // Two, not three: a has already left the store, and b and c are the unread ones.
  EXPECT_EQ(store.MarkRead({}), 2u);
  EXPECT_EQ(store.MarkRead({}), 0u);  // nothing to report

  auto events = Drain(**sub);
  ASSERT_EQ(Describe(events), (std::vector<std::string>{"snapshot a", "notification b", "read 1 ids",
                                                        "notification c", "read 0 ids"}));
  EXPECT_EQ(events[2]->notifications_read().ids(0), id_a);
  EXPECT_EQ(events[1]->notification().source(), v1::NOTIFICATION_SOURCE_HOOK);
  // Consecutive numbers show that the subscriber missed no event in between.
  for (size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i]->seq(), events[0]->seq() + i);

  // A notification is live only: a client that missed one gets a snapshot,
  // while one that missed only the read marks gets them replayed.
  auto after_read_a = bus.Subscribe(live, bus.Epoch(), events[2]->seq(), SnapshotOf(store));
  ASSERT_TRUE(after_read_a.ok());
  // Resuming after the third event misses notification c, which is not replayable, so a snapshot
  // comes instead. It has no titles because everything has been read by now.
  EXPECT_EQ(Describe(Drain(**after_read_a)), (std::vector<std::string>{"snapshot"}));
  auto after_c = bus.Subscribe(live, bus.Epoch(), events[3]->seq(), SnapshotOf(store));
  ASSERT_TRUE(after_c.ok());
  // Only the last read event was missed here, and that one can be replayed.
  EXPECT_EQ(Describe(Drain(**after_c)), (std::vector<std::string>{"read 0 ids"}));
  cancel();
}

TEST(NotifyBus, SystemTimerReleasesHeldNotification) {
  ctx::TimerService timers;
  ASSERT_TRUE(timers.Start().ok());
  events::Bus bus(nullptr, events::kRingSize);
  Store store(BusOptions(bus, timers));
  // The deadline makes Next return null if the timer never fires, so the test fails rather than
  // hangs.
  auto [bounded, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::seconds(30));
  // The current epoch with sequence 0 on an unused bus means nothing was missed, so no snapshot
  // precedes the first notification.
  auto sub = bus.Subscribe(bounded, bus.Epoch(), 0, SnapshotOf(store));
  ASSERT_TRUE(sub.ok());

  store.Add(Osc("s1", "replaced"));
  // Arrives while the first is still held for the same session and takes its place, so one
  // notification is published and one stays unread.
  store.Add(Osc("s1", "terminal"));
  auto ev = (*sub)->Next();
  ASSERT_NE(ev, nullptr) << "no notification within 30 s";
  EXPECT_EQ(Describe(*ev), "notification terminal");
  EXPECT_EQ(ev->notification().source(), v1::NOTIFICATION_SOURCE_OSC);
  EXPECT_EQ(store.Unread().size(), 1u);
  cancel();
}

TEST(NotifyBus, StoreGoesAwayWhileTimersAreDue) {
  // Timers that fire around the store's end must neither run into freed
  // memory nor publish after it.
  ctx::TimerService timers;
  ASSERT_TRUE(timers.Start().ok());
  events::Bus bus(nullptr, events::kRingSize);
  for (int round = 0; round < 20; ++round) {
    Options o = BusOptions(bus, timers);
    // Grows from 0 to 950 microseconds over the rounds, so that timers come due at different
    // points around the store's end.
    o.hold = std::chrono::microseconds(round * 50);
    auto store = std::make_unique<Store>(o);
    // Distinct sessions, because a second one for the same session would replace the held one and
    // leave fewer timers pending.
    for (int i = 0; i < 20; ++i) store->Add(Osc("s" + std::to_string(i), "t"));
    // Even rounds close the store before destroying it, odd rounds leave the ending to the
    // destructor alone.
    if (round % 2 == 0) store->Close();
    store.reset();
  }
}

// Many threads add, mark and read at once, with time moving and snapshots
// taken under the bus lock. What the callbacks reported, applied in order as
// a client would, must end at the store's own unread list.
TEST(NotifyBus, ConcurrentChangesStayConsistent) {
  ctx::TimerService timers;
  ASSERT_TRUE(timers.Start().ok());
  events::Bus bus(nullptr, events::kRingSize);
  testsupport::FakeClock time;

  // What a client would know from the callbacks alone. It has its own mutex because the callbacks
  // run on several threads.
  struct Model {
    std::mutex mu;
    std::set<std::string> unread;
    std::set<std::string> seen_ids;
    int duplicates = 0;
  } model;

  Options o = BusOptions(bus, timers);
  o.capacity = 50;
  // Copied before o.publish is replaced, so the wrapper can record the notification and still
  // forward it to the bus.
  PublishFunc publish = o.publish;
  ReadFunc on_read = o.on_read;
  o.publish = [&model, publish](const v1::SessionNotification& n) {
    {
      // The inner scope ends before the bus is called, so the model's lock is never held while the
      // bus takes its own.
      std::lock_guard lock(model.mu);
      if (!model.seen_ids.insert(n.id()).second) ++model.duplicates;
      if (!n.read()) model.unread.insert(n.id());
    }
    publish(n);
  };
  o.on_read = [&model, on_read](const std::vector<std::string>& ids) {
    {
      std::lock_guard lock(model.mu);
      // No ids means everything was read, so the whole set goes rather than nothing.
      if (ids.empty()) model.unread.clear();
      for (const auto& id : ids) model.unread.erase(id);
    }
    on_read(ids);
  };
  Store store(OnFakeClock(time, o));

  constexpr int kWriters = 6;
  constexpr int kRounds = 150;
  std::atomic<int> writers_left = kWriters;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        // Six writers share four sessions, so they replace, read and view each other's
        // notifications.
        std::string session = "s" + std::to_string((w + i) % 4);
        store.Add(i % 3 == 0 ? Osc(session, "t") : Hook(session, "h"));
        switch (i % 7) {
          case 1: {
            auto unread = store.Unread();
            // The id may have been read by another thread since the list was taken, and "unknown"
            // matches nothing; both must be harmless to the model.
            if (!unread.empty()) store.MarkRead({unread.front().id(), "unknown"});
            break;
          }
          case 3:
            store.MarkSessionRead(session);
            break;
          case 5:
            // The case comes up at i = 5, 12, 19 and so on: odd values view the session, even ones
            // view none.
            store.SetViewed(i % 2 ? session : "");
            break;
          case 6:
            // Left to one writer, so the others' unread entries are not cleared in every round.
            if (w == 0) store.MarkRead({});
            break;
        }
        EXPECT_LE(store.All().size(), 50u);
      }
      // The clock and subscriber threads loop until this reaches zero, so they stay active for as
      // long as any writer does.
      --writers_left;
    });
  }
  threads.emplace_back([&] {
    while (writers_left > 0) time.Advance(milliseconds(100));
  });
  threads.emplace_back([&] {
    while (writers_left > 0) {
      auto [c, cancel] = ctx::WithCancel(ctx::Background());
      auto sub = bus.Subscribe(c, "", 0, SnapshotOf(store));
      EXPECT_TRUE(sub.ok());
      cancel();
    }
  });
  for (auto& t : threads) t.join();
  time.Advance(milliseconds(1000));  // releases whatever still waits

  std::set<std::string> unread;
  for (const auto& n : store.Unread()) unread.insert(n.id());
  std::lock_guard lock(model.mu);
  EXPECT_EQ(model.unread, unread);
  EXPECT_EQ(model.duplicates, 0);
  // Of the 900 added, the 300 with i divisible by 3 are held and may be replaced before they are
  // published. The other 600 are each published under their own id, which gives the lower bound.
  EXPECT_GE(model.seen_ids.size(), static_cast<size_t>(kWriters * kRounds * 2 / 3));
  EXPECT_LE(store.All().size(), 50u);
}

}  // namespace
}  // namespace corvane::notify
