/*
 * Drives a Bus from the outside: events go in through Publish, PublishLive and Record, and come
 * back through a Subscription or the event log. Small helpers build events, subscribe, drain what
 * is queued and reduce it to sequence numbers, so many checks compare lists of numbers. The epoch
 * and number given when subscribing decide whether a subscriber starts with a replay, a snapshot
 * or nothing, and the tables probe the edges of that choice. The remaining tests cover falling
 * behind, closing, logging and concurrent use. Until the last test, publishing and reading happen
 * on the test's own thread, which makes the counts exact.
 */
#include "core/internal/events/bus.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/internal/eventlog/log.h"
#include "core/internal/ids/ids.h"
#include "core/internal/protojson/protojson.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "corvane/v1/event.pb.h"

namespace corvane::events {
namespace {

std::unique_ptr<v1::Event> Bell(const std::string& session) {
  auto ev = std::make_unique<v1::Event>();
  ev->set_bell(session);
  return ev;
}

std::unique_ptr<v1::Event> Notification(const std::string& session) {
  auto ev = std::make_unique<v1::Event>();
  ev->mutable_notification()->set_session_id(session);
  return ev;
}

std::unique_ptr<v1::Event> SessionChanged(const std::string& workspace, const std::string& session) {
  auto ev = std::make_unique<v1::Event>();
  ev->mutable_session_changed()->set_workspace_id(workspace);
  ev->mutable_session_changed()->set_id(session);
  return ev;
}

// A snapshot that names itself, so a test can tell it came from here.
errs::Error FakeSnapshot(const ctx::Context&, v1::Snapshot* snapshot) {
  snapshot->add_projects()->set_id("snap");
  return {};
}

// An empty epoch asks for a snapshot; the bus's own epoch resumes after number `after`. A failure
// is recorded with EXPECT because a gtest ASSERT cannot be used in a function that returns a
// value.
std::shared_ptr<Subscription> MustSubscribe(Bus& bus, const ctx::Context& ctx, std::string_view epoch,
                                            uint64_t after) {
  auto sub = bus.Subscribe(ctx, epoch, after, FakeSnapshot);
  EXPECT_TRUE(sub.ok()) << sub.error();
  return sub.ok() ? *sub : nullptr;
}

// Everything queued right now.
std::vector<EventRef> Drain(Subscription& sub) {
  // TryNext counts what it hands out as written, so draining also moves the subscriber's backlog
  // forward. A test that wants a stalled subscriber simply does not drain it.
  std::vector<EventRef> out;
  while (auto ev = sub.TryNext()) out.push_back(std::move(ev));
  return out;
}

std::vector<uint64_t> Seqs(const std::vector<EventRef>& events) {
  std::vector<uint64_t> out;
  for (const auto& ev : events) out.push_back(ev->seq());
  return out;
}

// Both ends are included: Range(1032, 1036) has five numbers.
std::vector<uint64_t> Range(uint64_t first, uint64_t last) {
  std::vector<uint64_t> out;
  for (uint64_t n = first; n <= last; ++n) out.push_back(n);
  return out;
}

clock::Time TimeOf(const v1::Event& ev) {
  return clock::Time::FromUnix(ev.time().seconds(), ev.time().nanos());
}

TEST(EventBus, StampsSequenceEpochAndTime) {
  Bus bus(nullptr, kRingSize);
  EXPECT_TRUE(ids::Valid(bus.Epoch())) << bus.Epoch();
  EXPECT_NE(Bus(nullptr, kRingSize).Epoch(), bus.Epoch());

  // Nobody listens: the number is used all the same.
  bus.Publish(Bell("s0"), false);

  // The first bell took number 1 with nobody subscribed, so the snapshot carries 1 and the three
  // events below get 2, 3 and 4. A snapshot shares the number of the last event before it and uses
  // up none itself.
  auto sub = MustSubscribe(bus, ctx::Background(), "", 0);
  clock::Time before = clock::Now();
  bus.Publish(Bell("s1"), false);
  bus.PublishLive(Notification("s1"));
  bus.Publish(Bell("s2"), false);
  clock::Time after = clock::Now();

  auto got = Drain(*sub);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[0]->has_snapshot());
  EXPECT_EQ(got[0]->seq(), 1u);
  EXPECT_EQ(Seqs(got), (std::vector<uint64_t>{1, 2, 3, 4}));
  for (const auto& ev : got) EXPECT_EQ(ev->epoch(), bus.Epoch());
  // Starts at 1 because the snapshot was stamped before `before` was read.
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_GE(TimeOf(*got[i]), before);
    EXPECT_LE(TimeOf(*got[i]), after);
  }
  EXPECT_TRUE(got[2]->has_notification());
}

TEST(EventBus, AnEventOnItsOwnArenaIsPublishedAsIs) {
  Bus bus(nullptr, kRingSize);
  auto sub = MustSubscribe(bus, ctx::Background(), "", 0);
  auto arena = std::make_unique<google::protobuf::Arena>();
  // The arena owns the event, so nothing here deletes it. Moving the unique_ptr into Publish does
  // not move the arena itself, and ev stays valid as long as `published` does.
  v1::Event* ev = google::protobuf::Arena::CreateMessage<v1::Event>(arena.get());
  ev->mutable_session_changed()->set_id("s1");
  PublishedRef published = bus.Publish(std::move(arena), ev, false);
  // The same address shows that the bus stamped the event in place rather than copying it.
  EXPECT_EQ(&published->event(), ev);
  EXPECT_EQ(published->event().seq(), 1u);
  EXPECT_EQ(published->event().epoch(), bus.Epoch());

  auto got = Drain(*sub);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1]->session_changed().id(), "s1");
  v1::Event read;
  // Wire() keeps its first result, so the stamp has to be on the event before anyone asks for the
  // bytes; a later stamp would be absent from them.
  ASSERT_TRUE(read.ParseFromString(published->Wire()));
  EXPECT_EQ(read.seq(), 1u);
  EXPECT_EQ(read.session_changed().id(), "s1");
}

TEST(EventBus, FirstSubscriptionOnAFreshBusGetsSnapshotNumberedZero) {
  Bus bus(nullptr, kRingSize);
  clock::Time before = clock::Now();
  auto sub = MustSubscribe(bus, ctx::Background(), "", 0);
  auto got = Drain(*sub);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->seq(), 0u);
  EXPECT_EQ(got[0]->epoch(), bus.Epoch());
  EXPECT_GE(TimeOf(*got[0]), before);
  ASSERT_EQ(got[0]->snapshot().projects_size(), 1);
  EXPECT_EQ(got[0]->snapshot().projects(0).id(), "snap");

  // Reconnecting right after the snapshot replays nothing.
  auto again = MustSubscribe(bus, ctx::Background(), bus.Epoch(), 0);
  // The number is 0 here as in a first subscription; the matching epoch alone tells the bus that
  // this subscriber is up to date and needs no second snapshot.
  EXPECT_EQ(again->TryNext(), nullptr);
  bus.Publish(Bell("s"), false);
  EXPECT_EQ(Seqs(Drain(*again)), std::vector<uint64_t>{1});
}

// A replay must be without gaps. A live event uses a number but cannot be replayed, so a
// subscriber that missed one gets a snapshot instead, as does one whose epoch or number does not
// fit this bus.
TEST(EventBus, ReplaysExactlyTheMissedEventsOrSnapshots) {
  Bus bus(nullptr, kRingSize);
  for (int i = 0; i < 1030; ++i) bus.Publish(Bell("s"), false);
  bus.PublishLive(Notification("s"));  // 1031
  for (int i = 0; i < 5; ++i) bus.Publish(Bell("s"), false);  // 1032..1036

  struct Case {
    const char* name;
    std::string epoch;
    uint64_t after;
    std::vector<uint64_t> replay;  // empty with snapshot false: nothing at all
    bool snapshot;
  };
  // With 1031 live, after 1031 needs 1032 to 1036 and gets them, while after 1030 needs 1031 as
  // well and gets a snapshot. The last case spans 1036 events, over the 1024 limit, and also the
  // live one; the limit by itself is tested in ReplayLimitIsTheQueueSize.
  const Case cases[] = {
      {"up to date", bus.Epoch(), 1036, {}, false},
      {"missed the last", bus.Epoch(), 1035, {1036}, false},
      {"missed events after the live one", bus.Epoch(), 1031, Range(1032, 1036), false},
      {"missed the live one", bus.Epoch(), 1030, {}, true},
      {"missed many including the live one", bus.Epoch(), 1020, {}, true},
      {"number above the current", bus.Epoch(), 1037, {}, true},
      {"first subscription", "", 0, {}, true},
      {"empty epoch with a number", "", 1035, {}, true},
      {"another run", "aaaaaaaaaaaa", 1035, {}, true},
      {"more than the queue", bus.Epoch(), 0, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The subscription is a temporary that ends with this statement; the drained events are shared
    // pointers and stay valid after it.
    auto got = Drain(*MustSubscribe(bus, ctx::Background(), c.epoch, c.after));
    if (c.snapshot) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_TRUE(got[0]->has_snapshot());
      EXPECT_EQ(got[0]->seq(), 1036u);
    } else {
      EXPECT_EQ(Seqs(got), c.replay);
      for (const auto& ev : got) EXPECT_TRUE(ev->has_bell());
    }
  }
}

TEST(EventBus, ReplayLimitIsTheQueueSize) {
  Bus bus(nullptr, kRingSize);
  for (int i = 0; i < 1100; ++i) bus.Publish(Bell("s"), false);
  // With kQueueSize 1024 this resumes after 76 and gets 77 to 1100, exactly 1024 events. Resuming
  // after 75 below would take 1025, one too many, and gives a snapshot.
  auto replayed = Drain(*MustSubscribe(bus, ctx::Background(), bus.Epoch(), 1100 - kQueueSize));
  EXPECT_EQ(Seqs(replayed), Range(1100 - kQueueSize + 1, 1100));

  auto too_many = Drain(*MustSubscribe(bus, ctx::Background(), bus.Epoch(), 1100 - kQueueSize - 1));
  ASSERT_EQ(too_many.size(), 1u);
  EXPECT_TRUE(too_many[0]->has_snapshot());
}

// The size bounds which numbers may be replayed, not how many slots exist: the ring has at least
// kQueueSize + 1 slots even for size 10.
TEST(EventBus, RingKeepsTheLastSizeNumbers) {
  struct Case {
    int size;
    int published;
    int live_at;  // 0: none
    uint64_t after;
    std::vector<uint64_t> replay;  // empty: a snapshot
  };
  // For size 10 and 25 events, numbers 16 to 25 are held: after 15 replays those ten, after 14
  // would need 15 and gets a snapshot. The live event at 10001 must leave no mark on the slot once
  // a later, replayable event sits there, or the replay of 19991 to 20001 would be refused.
  const Case cases[] = {
      {kRingSize, 10500, 0, 10500 - kQueueSize, Range(10500 - kQueueSize + 1, 10500)},  // across the wrap
      {kRingSize, 10500, 9600, 9600, Range(9601, 10500)},
      {kRingSize, 10500, 9600, 9599, {}},
      {kRingSize, 20001, 10001, 19990, Range(19991, 20001)},  // the live slot was reused
      {10, 25, 5, 15, Range(16, 25)},
      {10, 25, 0, 14, {}},  // 15 is no longer held
      {0, 3, 0, 2, {3}},    // a size below 1 keeps one slot
      {0, 3, 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " after " << c.after);
    Bus bus(nullptr, c.size);
    // The bus is new and live events are numbered too, so n is the number the event is about to
    // get and can be compared with live_at.
    for (int n = 1; n <= c.published; ++n) {
      if (n == c.live_at) {
        bus.PublishLive(Notification("s"));
      } else {
        bus.Publish(Bell("s"), false);
      }
    }
    auto got = Drain(*MustSubscribe(bus, ctx::Background(), bus.Epoch(), c.after));
    if (c.replay.empty()) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_TRUE(got[0]->has_snapshot());
    } else {
      EXPECT_EQ(Seqs(got), c.replay);
    }
  }
}

// A bell of 1000 bytes: 1005 bytes encoded before its stamp.
constexpr size_t kBigBell = 1005;
std::unique_ptr<v1::Event> BigBell(size_t payload = 1000) { return Bell(std::string(payload, 'b')); }

// The bound is on encoded bytes, counted without the stamp, and reaching it exactly is allowed:
// ten bells of 1005 bytes fill 10050.
TEST(EventBus, ReplayKeepsAtMostMaxBytes) {
  struct Case {
    const char* name;
    size_t max_bytes;
    std::vector<size_t> payloads;  // published in order
    uint64_t after;
    std::vector<uint64_t> replay;  // empty: a snapshot
  };
  const std::vector<size_t> thirty(30, 1000);
  std::vector<size_t> then_huge(5, 1000);
  then_huge.push_back(50000);
  // With a bound of 10050, thirty bells leave 21 to 30 replayable; with 10049 one more has to go,
  // leaving 22 to 30. In the last two cases event 6 exceeds the bound by itself, yet the newest
  // stays, so after 5 replays it and after 4, which needs 5 too, does not.
  const Case cases[] = {
      {"the last ten fit", 10 * kBigBell, thirty, 20, Range(21, 30)},
      {"the eleventh from the end does not", 10 * kBigBell, thirty, 19, {}},
      {"one byte short of ten", 10 * kBigBell - 1, thirty, 20, {}},
      {"one byte short of ten, nine fit", 10 * kBigBell - 1, thirty, 21, Range(22, 30)},
      {"the newest stays, however big", 10 * kBigBell, then_huge, 5, {6}},
      {"and alone", 10 * kBigBell, then_huge, 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bus bus(nullptr, kRingSize, log::Logger(), c.max_bytes);
    for (size_t payload : c.payloads) bus.Publish(BigBell(payload), false);
    auto got = Drain(*MustSubscribe(bus, ctx::Background(), bus.Epoch(), c.after));
    if (c.replay.empty()) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_TRUE(got[0]->has_snapshot());
    } else {
      EXPECT_EQ(Seqs(got), c.replay);
    }
  }
}

// Events out of replay are let go of once every open subscription has
// taken them; until then a subscriber behind still gets them all.
TEST(EventBus, EventsBeyondTheByteBoundAreLetGo) {
  Bus bus(nullptr, kRingSize, log::Logger(), 10 * kBigBell);
  auto behind = MustSubscribe(bus, ctx::Background(), bus.Epoch(), 0);
  bus.Publish(BigBell(), false);
  // A weak pointer watches event 1 without keeping it alive.
  std::weak_ptr<const v1::Event> first;
  {
    // `reader` takes number 1 and so does not hold it back; `got` goes at the end of this block,
    // so that no reference of the test's own remains.
    auto reader = MustSubscribe(bus, ctx::Background(), bus.Epoch(), 0);
    auto got = Drain(*reader);
    ASSERT_EQ(Seqs(got), std::vector<uint64_t>{1});
    first = got[0];
  }
  // This makes 31 events, of which 22 to 31 fit the bound. Number 1 is out of replay, but `behind`
  // has not taken it, so the ring must keep it.
  for (int i = 0; i < 30; ++i) bus.Publish(BigBell(), false);
  EXPECT_FALSE(first.expired()) << "let go of before the subscriber behind took it";
  EXPECT_EQ(Seqs(Drain(*behind)), Range(1, 31));
  // Letting go is part of appending an event, so one more publish follows the drain before the
  // check.
  bus.Publish(BigBell(), false);
  EXPECT_TRUE(first.expired());
}

// A subscriber closed for falling behind hands out what the ring still
// holds; what was let go of meanwhile ends it early, with the same error.
TEST(EventBus, ASlowSubscriberWhoseEventsWereLetGoEndsWithItsError) {
  Bus bus(nullptr, kRingSize, log::Logger(), 1);
  // Resuming at 0 on a bus still at 0 queues no snapshot, which would otherwise be handed out
  // first and make Next return non-null.
  auto stalled = MustSubscribe(bus, ctx::Background(), bus.Epoch(), 0);
  // The publish of number 1025 closes the subscription. From then on it no longer holds events
  // back, and with a bound of one byte the ring lets its first events go, so Next returns null
  // although 1024 events came before the close.
  for (size_t i = 0; i < kQueueSize + 10; ++i) bus.Publish(Bell("s"), false);
  EXPECT_EQ(stalled->Next(), nullptr);
  EXPECT_TRUE(errs::Is(stalled->Err(), ErrSlow));
}

TEST(EventBus, FailingSnapshotFailsSubscribe) {
  Bus bus(nullptr, kRingSize);
  errs::Error broken = errs::New("store: broken");
  auto sub = bus.Subscribe(ctx::Background(), "", 0, [&](const ctx::Context&, v1::Snapshot*) {
    return errs::Wrap(broken, "list projects");
  });
  ASSERT_FALSE(sub.ok());
  // The snapshot's error arrives wrapped, yet errs::Is still finds the original in it.
  EXPECT_TRUE(errs::Is(sub.error(), broken));

  // A missing snapshot operation stands for an empty state.
  auto empty = bus.Subscribe(ctx::Background(), "", 0, nullptr);
  ASSERT_TRUE(empty.ok());
  auto first = (*empty)->TryNext();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->has_snapshot());
  // The payload is present but has no field set; has_snapshot() and the size check these two
  // things separately.
  EXPECT_EQ(first->snapshot().ByteSizeLong(), 0u);
}

TEST(EventBus, SnapshotGetsTheSubscribersContext) {
  Bus bus(nullptr, kRingSize);
  auto [call, cancel] = ctx::WithCancel(ctx::Background());
  // The context ends before Subscribe is called. The bus still runs the snapshot with it, and the
  // error the snapshot returns becomes the result.
  cancel();
  bool saw_done = false;
  auto sub = bus.Subscribe(call, "", 0, [&](const ctx::Context& c, v1::Snapshot*) {
    saw_done = c.Done();
    return c.Err();
  });
  EXPECT_TRUE(saw_done);
  ASSERT_FALSE(sub.ok());
  EXPECT_TRUE(errs::Is(sub.error(), ctx::ErrCanceled));
}

TEST(EventBus, StalledSubscriberIsDroppedOthersKeepReceiving) {
  Bus bus(nullptr, kRingSize);
  auto [stalled_ctx, cancel_stalled] = ctx::WithCancel(ctx::Background());
  auto stalled = MustSubscribe(bus, stalled_ctx, bus.Epoch(), 0);
  auto reader = MustSubscribe(bus, ctx::Background(), bus.Epoch(), 0);
  std::vector<uint64_t> read;

  for (size_t i = 0; i < kQueueSize; ++i) {
    bus.Publish(Bell("s"), false);
    for (const auto& ev : Drain(*reader)) read.push_back(ev->seq());
  }
  EXPECT_TRUE(stalled->Err().ok());  // full, but not yet dropped
  // The first of these, number 1025, would put the stalled subscriber 1025 behind and closes it;
  // the publish still reaches `reader`, which drains after each event.
  for (int i = 0; i < 10; ++i) {
    bus.Publish(Bell("s"), false);
    for (const auto& ev : Drain(*reader)) read.push_back(ev->seq());
  }
  EXPECT_EQ(read, Range(1, kQueueSize + 10));
  EXPECT_TRUE(reader->Err().ok());

  // The stalled consumer still gets what was queued, then the end.
  std::vector<uint64_t> late;
  while (auto ev = stalled->Next()) late.push_back(ev->seq());
  // The event that caused the close is not handed out: the list ends at 1024.
  EXPECT_EQ(late, Range(1, kQueueSize));
  ASSERT_TRUE(errs::Is(stalled->Err(), ErrSlow));
  EXPECT_EQ(stalled->Err().message(), "subscriber too slow");

  // Its context ending afterwards changes nothing. Context callbacks run in
  // order, so once a later one has run, this one has too.
  cancel_stalled();
  auto [marker_ctx, cancel_marker] = ctx::WithCancel(ctx::Background());
  auto marker = MustSubscribe(bus, marker_ctx, bus.Epoch(), 0);
  cancel_marker();
  // Resuming at 0 is now 1034 events back, so `marker` starts with a snapshot. The loop discards
  // it and ends when the cancelled context has closed the subscription.
  while (marker->Next()) {
  }
  EXPECT_TRUE(errs::Is(stalled->Err(), ErrSlow));
}

TEST(EventBus, WriterIsCutByUnwrittenEventsAndWokenOnPublish) {
  Bus bus(nullptr, kRingSize);
  auto writer = MustSubscribe(bus, ctx::Background(), bus.Epoch(), 0);
  int wakes = 0;
  // Nothing is ready, so this returns false and arms the wake. The first publish uses the arming
  // up, which is why the second does not call it.
  EXPECT_FALSE(writer->WhenReady([&] { wakes++; }));
  bus.Publish(Bell("s"), false);
  bus.Publish(Bell("s"), false);
  EXPECT_EQ(wakes, 1);  // once per arming

  // Taken but never written: the events still count against the bound.
  std::vector<PublishedRef> taken;
  writer->Take(kQueueSize, &taken);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0]->event().seq(), 1u);
  v1::Event decoded;
  ASSERT_TRUE(decoded.ParseFromString(taken[1]->Wire()));
  EXPECT_EQ(decoded.seq(), 2u);
  EXPECT_EQ(&taken[1]->Wire(), &taken[1]->Wire());  // serialised once
  // Number 1 now counts as written; number 2 is taken but still unwritten.
  writer->Written(1);
  // Adds 1023 events, numbers 3 to 1025. With 1 written, 1024 are outstanding, exactly the bound,
  // so the writer stays open until number 1026 follows.
  for (size_t i = 2; i < kQueueSize + 1; ++i) bus.Publish(Bell("s"), false);
  EXPECT_TRUE(writer->Err().ok());
  // Events are waiting, so this returns true instead of arming another wake.
  EXPECT_TRUE(writer->WhenReady([&] { wakes++; }));
  bus.Publish(Bell("s"), false);  // number kQueueSize + 2: written only up to 1
  EXPECT_TRUE(errs::Is(writer->Err(), ErrSlow));
  // Take appends after the two already in the vector. The maximum is above what is left, so it
  // reaches number 1025, the last before the close; Finished looks at what was taken, not at what
  // was written.
  writer->Take(2 * kQueueSize, &taken);
  EXPECT_EQ(taken.back()->event().seq(), kQueueSize + 1);
  EXPECT_TRUE(writer->Finished());
}

TEST(EventBus, ClosingWakesAWaitingWriter) {
  Bus bus(nullptr, kRingSize);
  auto [call, cancel] = ctx::WithCancel(ctx::Background());
  auto writer = MustSubscribe(bus, call, bus.Epoch(), 0);
  bool woken = false;
  EXPECT_FALSE(writer->WhenReady([&] { woken = true; }));
  cancel();
  // Closing has to call an armed wake as a publish does, or a writer waiting for events would
  // never learn of the end. The check relies on the close having run by the time cancel() returns.
  EXPECT_TRUE(woken);
  EXPECT_TRUE(writer->Finished());
  EXPECT_TRUE(writer->Err().ok());
}

TEST(EventBus, SnapshotRunsOutsideTheLockAndLosesNothing) {
  Bus bus(nullptr, kRingSize);
  bus.Publish(Bell("before"), false);
  // The snapshot publishes, as a change made while it reads would.
  auto sub = bus.Subscribe(ctx::Background(), "", 0, [&bus](const ctx::Context&, v1::Snapshot* snap) {
    // Publishing needs the bus lock, a std::mutex that one thread cannot take twice, so this would
    // hang if Subscribe held it during the snapshot.
    bus.Publish(Bell("during"), false);
    snap->add_projects()->set_id("snap");
    return errs::Error();
  });
  ASSERT_TRUE(sub.ok());
  auto got = Drain(**sub);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0]->has_snapshot());
  // The snapshot keeps the number from before it ran, so "during" follows as 2 even if the
  // snapshot already reflects it. A change may thus be seen twice but is not missed.
  EXPECT_EQ(got[0]->seq(), 1u);
  EXPECT_EQ(got[1]->bell(), "during");
  EXPECT_EQ(got[1]->seq(), 2u);
}

TEST(EventBus, EndedContextClosesWithoutError) {
  Bus bus(nullptr, kRingSize);
  auto [call, cancel] = ctx::WithCancel(ctx::Background());
  auto sub = MustSubscribe(bus, call, "", 0);
  bus.Publish(Bell("a"), false);
  bus.Publish(Bell("b"), false);
  cancel();

  // Blocks until the drop; queued events come first.
  std::vector<uint64_t> got;
  while (auto ev = sub->Next()) got.push_back(ev->seq());
  // Number 0 is the snapshot; both bells were published before the close and are still handed out.
  EXPECT_EQ(got, (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_TRUE(sub->Err().ok());

  bus.Publish(Bell("c"), false);
  EXPECT_EQ(sub->TryNext(), nullptr);
}

TEST(EventBus, DestroyingTheBusClosesSubscriptions) {
  // Declared outside the block to outlive the bus. The subscription shares ownership of the bus's
  // core, so the ring and lock it reads stay alive.
  std::shared_ptr<Subscription> sub;
  {
    Bus bus(nullptr, kRingSize);
    sub = MustSubscribe(bus, ctx::Background(), "", 0);
  }
  EXPECT_NE(sub->Next(), nullptr);  // the snapshot
  EXPECT_EQ(sub->Next(), nullptr);
  EXPECT_TRUE(sub->Err().ok());
}

using testsupport::ReadFile;
using testsupport::TempDir;

TEST(EventBus, DurableEventsGoToTheLog) {
  TempDir dir;
  auto log = eventlog::Log::Open(dir / "events.jsonl");
  ASSERT_TRUE(log.ok()) << log.error();
  // The bus keeps a plain pointer to the log, so the log is declared first and destroyed last.
  Bus bus(log->get(), kRingSize);

  bus.Publish(SessionChanged("w1", "s1"), true);
  bus.Publish(Bell("s1"), false);
  bus.PublishLive(Notification("s1"));
  auto removed = std::make_unique<v1::Event>();
  removed->set_project_removed("p1");
  bus.Publish(std::move(removed), true);
  // A time chosen by the caller, which the log must give back unchanged.
  clock::Time ended = clock::Time::FromUnix(1781637440, 0);
  ASSERT_TRUE(bus.Record({.Time = ended,
                          .Type = "workspace.script",
                          .Project = "p1",
                          .Workspace = "w1",
                          .Payload = R"({"script":"setup","exit_code":0,"timed_out":false,"output":""})"})
                  .ok());

  auto records = (*log)->Since(0);
  ASSERT_TRUE(records.ok()) << records.error();
  // Two durable events and one Record call; the bell and the live notification are not filed.
  ASSERT_EQ(records->size(), 3u);
  const eventlog::Event& changed = (*records)[0];
  EXPECT_EQ(changed.Seq, 1u);
  EXPECT_EQ(changed.Type, "session_changed");
  EXPECT_EQ(changed.Project, "");
  EXPECT_EQ(changed.Workspace, "w1");
  EXPECT_EQ(changed.Session, "s1");
  v1::Event payload;
  ASSERT_TRUE(protojson::Unmarshal(changed.Payload, &payload).ok()) << changed.Payload;
  EXPECT_EQ(payload.seq(), 1u);
  EXPECT_EQ(payload.epoch(), bus.Epoch());
  EXPECT_EQ(payload.session_changed().id(), "s1");
  EXPECT_EQ(changed.Time, TimeOf(payload));

  // The log numbers its own records without gaps, so this is its second, although the bus had
  // given the event number 4.
  EXPECT_EQ((*records)[1].Seq, 2u);
  EXPECT_EQ((*records)[1].Type, "project_removed");
  EXPECT_EQ((*records)[1].Project, "p1");
  ASSERT_TRUE(protojson::Unmarshal((*records)[1].Payload, &payload).ok());
  EXPECT_EQ(payload.seq(), 4u);  // the bus's number, not the log's

  EXPECT_EQ((*records)[2].Type, "workspace.script");
  EXPECT_EQ((*records)[2].Time, ended);

  // The line as it sits in the file, keys in order.
  std::string first_line = ReadFile(dir / "events.jsonl").substr(0, 60);
  // rfind limited to position 0 returns 0 just when the line begins with this text.
  EXPECT_EQ(first_line.rfind(R"({"seq":1,"time":")", 0), 0u) << first_line;
}

TEST(EventBus, WithoutLogRecordDoesNothing) {
  Bus bus(nullptr, kRingSize);
  EXPECT_TRUE(bus.Record({.Type = "workspace.script"}).ok());
  bus.Publish(SessionChanged("w", "s"), true);  // no log: nothing to write, nothing fails
}

TEST(EventBus, LogFailureIsLoggedNotReported) {
  TempDir dir;
  auto log = eventlog::Log::Open(dir / "events.jsonl");
  ASSERT_TRUE(log.ok());
  // With the log closed, appending fails. Publish must still deliver the event and leave a warning
  // in the logger, whereas Record returns the error to its caller.
  ASSERT_TRUE((*log)->Close().ok());
  auto logger = log::Logger::Open(dir / "daemon.log");
  ASSERT_TRUE(logger.ok());
  Bus bus(log->get(), kRingSize, *logger);

  auto sub = MustSubscribe(bus, ctx::Background(), "", 0);
  bus.Publish(SessionChanged("w", "s"), true);
  EXPECT_EQ(Seqs(Drain(*sub)), (std::vector<uint64_t>{0, 1}));  // delivered all the same

  std::string logged = ReadFile(dir / "daemon.log");
  // The wanted text stops after "write ", so the rest of the error is not compared.
  std::string want = R"("level":"WARN","msg":"append event to log","type":"session_changed",)"
                     R"("err":"append event: write )";
  EXPECT_NE(logged.find(want), std::string::npos) << logged;
  EXPECT_FALSE(bus.Record({.Type = "workspace.script"}).ok());
}

// Publishers race with each other, with subscribers reading, and with a
// subscriber joining midway. Under the sanitizers this is the check that
// the locking holds; the assertions hold however the threads interleave.
TEST(EventBus, ManyPublishersAndReaders) {
  constexpr int kPublishers = 4, kEach = 1500, kReaders = 3;
  constexpr uint64_t kTotal = kPublishers * kEach;
  Bus bus(nullptr, kRingSize);
  auto [readers_ctx, stop_readers] = ctx::WithCancel(ctx::Background());

  struct Reader {
    std::shared_ptr<Subscription> sub;
    std::vector<EventRef> got;
  };
  // Sized once, with an extra place for the late joiner: the threads hold references to the
  // elements, which growing the vector could move.
  std::vector<Reader> readers(kReaders + 1);
  for (int r = 0; r < kReaders; ++r) readers[r].sub = MustSubscribe(bus, readers_ctx, bus.Epoch(), 0);
  std::vector<std::thread> threads;
  auto read = [](Reader& r) {
    while (auto ev = r.sub->Next()) r.got.push_back(std::move(ev));
  };
  for (int r = 0; r < kReaders; ++r) threads.emplace_back(read, std::ref(readers[r]));

  std::atomic<uint64_t> published{0};
  std::vector<std::thread> publishers;
  for (int p = 0; p < kPublishers; ++p) {
    publishers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        if (i % 100 == 99) {
          bus.PublishLive(Notification("s" + std::to_string(p)));
        } else {
          bus.Publish(Bell("s" + std::to_string(p)), false);
        }
        // Counted after the publish returns, so once the count reaches 3000 at least that many
        // numbers are in use and the late joiner comes in midway.
        published.fetch_add(1);
      }
    });
  }
  while (published.load() < kTotal / 2) std::this_thread::yield();
  readers[kReaders].sub = MustSubscribe(bus, readers_ctx, "", 0);
  threads.emplace_back(read, std::ref(readers[kReaders]));

  // The order matters: the publishers finish first so that nothing is published after the close,
  // then the close lets the readers' Next return null once their queue is empty, and then they can
  // be joined.
  for (auto& t : publishers) t.join();
  stop_readers();
  for (auto& t : threads) t.join();

  for (size_t r = 0; r < readers.size(); ++r) {
    SCOPED_TRACE(testing::Message() << "reader " << r);
    const auto& got = readers[r].got;
    ASSERT_FALSE(got.empty());
    bool joined_late = r == kReaders;
    EXPECT_EQ(got[0]->has_snapshot(), joined_late);
    // The late joiner's snapshot has the number of the last event before it: a snapshot at 3100
    // must be followed by 3101.
    uint64_t first = got[0]->seq() + (joined_late ? 1 : 0);
    if (!joined_late) {
      EXPECT_EQ(first, 1u);
    }
    size_t start = joined_late ? 1 : 0;
    for (size_t i = start; i < got.size(); ++i) {
      ASSERT_EQ(got[i]->seq(), first + (i - start)) << "gap or repeat";
      EXPECT_EQ(got[i]->epoch(), bus.Epoch());
    }
    // A reader that kept up saw everything; one that fell behind was told.
    if (readers[r].sub->Err().ok()) {
      // This also holds if the late joiner got nothing but its snapshot, whose number would then
      // be 6000 itself.
      EXPECT_EQ(got.back()->seq(), kTotal);
    } else {
      EXPECT_TRUE(errs::Is(readers[r].sub->Err(), ErrSlow));
    }
  }
}

}  // namespace
}  // namespace corvane::events
