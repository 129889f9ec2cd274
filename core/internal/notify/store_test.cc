/*
 * Drives Store through its public methods on a fake clock and checks both what it keeps and what
 * its callbacks were told. Harness joins the parts: the recorder puts its callbacks into the
 * options, the clock adds its time and timer, and the store is built from the result. Tests add
 * notifications, advance the clock past or just short of the 500 ms hold, then compare the log.
 * They look at the log right after Advance, so a due release must have reported by the time
 * Advance returns.
 */
#include "core/internal/notify/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/ids/ids.h"
#include "core/internal/notify/test_fake_time.h"
#include "corvane/v1/event.pb.h"

namespace corvane::notify {
namespace {

using std::chrono::milliseconds;

// An empty list gives an empty string, so the log line "read " with nothing after it stands for a
// report that everything was read.
std::string Join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

// Everything the callbacks were given, in order.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> log;  // "notify <title>" or "read <ids>"
  std::vector<v1::SessionNotification> published;

  // The callbacks keep a pointer to this recorder, so it must stay in place and outlive the store
  // built from the options. A publish or on_read already set in o is replaced.
  Options Wire(Options o) {
    o.publish = [this](const v1::SessionNotification& n) {
      std::lock_guard lock(mu);
      published.push_back(n);
      log.push_back("notify " + n.title());
    };
    o.on_read = [this](const std::vector<std::string>& ids) {
      std::lock_guard lock(mu);
      log.push_back("read " + Join(ids));
    };
    return o;
  }

  // Empties the log, so the next check sees only what came after this call. published is left
  // alone and keeps growing.
  std::vector<std::string> TakeLog() {
    std::lock_guard lock(mu);
    return std::exchange(log, {});
  }
};

// A store on fake time that records its callbacks.
struct Harness {
  // Default options mean a capacity of 500 and a hold of 500 ms, the numbers the tests below count
  // with. With ignore_stop, a stopped timer still fires.
  explicit Harness(Options o = {}, bool ignore_stop = false)
      : time(ignore_stop), store(OnFakeClock(time, rec.Wire(std::move(o)))) {}

  // The order of the members matters: the store is built from the clock and the recorder, so both
  // come first. It is also destroyed before them, while its timers and callbacks still have
  // something to refer to.
  testsupport::FakeClock time;
  Recorder rec;
  Store store;
};

// The workspace is derived from the session but differs from it, so a mix-up of the two fields
// shows.
Incoming Hook(const std::string& session, const std::string& title, const std::string& body = "") {
  return Incoming{session, "w-" + session, title, body, v1::NOTIFICATION_SOURCE_HOOK};
}

Incoming Osc(const std::string& session, const std::string& title, const std::string& body = "") {
  return Incoming{session, "w-" + session, title, body, v1::NOTIFICATION_SOURCE_OSC};
}

std::vector<std::string> Titles(const std::vector<v1::SessionNotification>& list) {
  std::vector<std::string> out;
  for (const auto& n : list) out.push_back(n.title());
  return out;
}

std::vector<std::string> Strings(std::initializer_list<std::string> list) { return list; }

Options WithCapacity(size_t capacity) {
  Options o;
  o.capacity = capacity;
  return o;
}

// Turns the wire seconds and nanoseconds back into a clock::Time, to compare with times taken from
// the fake clock.
clock::Time At(const v1::SessionNotification& n) { return clock::Time::FromUnix(n.at().seconds(), n.at().nanos()); }

TEST(NotifyStore, HookNotificationIsStoredAndPublishedAtOnce) {
  Harness h;
  clock::Time t0 = h.time.Now();
  h.store.Add(Hook("s1", "Claude", "needs your permission"));

  ASSERT_EQ(h.rec.published.size(), 1u);
  const v1::SessionNotification n = h.rec.published[0];
  EXPECT_TRUE(ids::Valid(n.id())) << n.id();
  EXPECT_EQ(n.session_id(), "s1");
  EXPECT_EQ(n.workspace_id(), "w-s1");
  EXPECT_EQ(n.title(), "Claude");
  EXPECT_EQ(n.body(), "needs your permission");
  EXPECT_EQ(At(n), t0);
  EXPECT_EQ(n.source(), v1::NOTIFICATION_SOURCE_HOOK);
  EXPECT_FALSE(n.viewed());
  EXPECT_FALSE(n.read());

  auto unread = h.store.Unread();
  ASSERT_EQ(unread.size(), 1u);
  // Unread builds a new message from the stored entry; comparing the bytes checks all fields
  // against the published one at once.
  EXPECT_EQ(unread[0].SerializeAsString(), n.SerializeAsString());
  EXPECT_EQ(h.store.All().size(), 1u);

  // Even a notification of the same session with the same title becomes an entry of its own, with
  // a new id.
  h.store.Add(Hook("s1", "Claude", "again"));
  ASSERT_EQ(h.rec.published.size(), 2u);
  EXPECT_NE(h.rec.published[1].id(), n.id());
}

TEST(NotifyStore, TerminalNotificationWaitsOutTheHold) {
  Harness h;
  clock::Time t0 = h.time.Now();
  h.store.Add(Osc("s1", "build", "done"));
  EXPECT_TRUE(h.rec.TakeLog().empty());
  EXPECT_TRUE(h.store.All().empty());

  // Together the two steps pin the release to exactly 500 ms: nothing at 499, stored at 500.
  h.time.Advance(milliseconds(499));
  EXPECT_TRUE(h.rec.TakeLog().empty());

  h.time.Advance(milliseconds(1));
  EXPECT_EQ(h.rec.TakeLog(), Strings({"notify build"}));
  ASSERT_EQ(h.store.Unread().size(), 1u);
  const auto n = h.store.Unread()[0];
  EXPECT_EQ(At(n), t0.Add(milliseconds(500)));  // stored at its release
  EXPECT_EQ(n.source(), v1::NOTIFICATION_SOURCE_OSC);
  EXPECT_EQ(n.body(), "done");
}

TEST(NotifyStore, HookNotificationReplacesWaitingTerminalOne) {
  Harness h;
  h.store.Add(Osc("s1", "terminal"));
  h.time.Advance(milliseconds(100));
  h.store.Add(Hook("s1", "hook"));
  // Adding the hook notification discards the waiting one and stops its timer at once, not when it
  // would have fired.
  EXPECT_EQ(h.time.Pending(), 0u);

  h.time.Advance(milliseconds(2000));
  EXPECT_EQ(h.rec.TakeLog(), Strings({"notify hook"}));
  EXPECT_EQ(Titles(h.store.All()), Strings({"hook"}));
}

TEST(NotifyStore, TerminalNotificationAfterHookNotification) {
  struct Case {
    int after_ms;
    bool stored;
  };
  // The window is closed at 0 and open at 500: a terminal notification 499 ms after the hook is
  // dropped, while at 500 the test "less than hold" fails and it is held as usual.
  for (Case c : {Case{200, false}, Case{499, false}, Case{500, true}, Case{600, true}}) {
    Harness h;
    h.store.Add(Hook("s1", "hook"));
    h.time.Advance(milliseconds(c.after_ms));
    clock::Time arrived = h.time.Now();
    h.store.Add(Osc("s1", "terminal"));
    // Another session's hook does not count.
    h.store.Add(Hook("s2", "other"));
    h.time.Advance(milliseconds(1000));

    auto titles = Titles(h.store.All());
    if (!c.stored) {
      EXPECT_EQ(titles, Strings({"hook", "other"})) << c.after_ms;
      continue;
    }
    // "other" was added after "terminal" but is stored at once, while "terminal" still waits out
    // its hold.
    EXPECT_EQ(titles, Strings({"hook", "other", "terminal"})) << c.after_ms;
    EXPECT_EQ(At(h.store.All()[2]), arrived.Add(milliseconds(500))) << c.after_ms;
    EXPECT_EQ(h.rec.TakeLog(), Strings({"notify hook", "notify other", "notify terminal"})) << c.after_ms;
  }
}

TEST(NotifyStore, NewerTerminalNotificationDiscardsTheWaitingOne) {
  Harness h;
  clock::Time t0 = h.time.Now();
  h.store.Add(Osc("s1", "first"));
  h.time.Advance(milliseconds(100));
  h.store.Add(Osc("s1", "second"));
  h.store.Add(Osc("s2", "elsewhere"));  // its own session: held on its own
  // The timer of "first" is stopped and no longer counts; "second" and "elsewhere" each have one.
  EXPECT_EQ(h.time.Pending(), 2u);

  h.time.Advance(milliseconds(2000));
  // Both timers fall due at 600 ms, so this order also relies on the clock running equal due times
  // in the order they were started.
  EXPECT_EQ(h.rec.TakeLog(), Strings({"notify second", "notify elsewhere"}));
  auto all = h.store.All();
  ASSERT_EQ(all.size(), 2u);
  // The hold starts anew with the newer notification: 100 + 500 = 600 ms, not 500.
  EXPECT_EQ(At(all[0]), t0.Add(milliseconds(600)));
}

TEST(NotifyStore, TextsAreCleanedAndEmptyOnesAddNothing) {
  Harness h;
  h.store.Add(Hook("s1", "\x1b]0;x\x07title", "a\t\n\nb"));
  EXPECT_EQ(h.rec.TakeLog(), Strings({"notify title"}));
  EXPECT_EQ(h.store.All()[0].body(), "a b");

  // Only a body is enough.
  h.store.Add(Hook("s1", " ", "body only"));
  EXPECT_EQ(h.rec.TakeLog(), Strings({"notify "}));

  // Nothing is left: not stored, not held, and no effect on what is held
  // or on the hook window.
  h.store.Add(Osc("s2", "waiting"));
  // Add returns on empty texts before it discards anything or notes the time of the hook, so
  // "waiting" keeps its timer.
  h.store.Add(Hook("s2", " \x1b[1m\x1b[0m\t", "\x1b]9;hidden\x07 \r\n"));
  h.store.Add(Osc("s3", "\x1b]777;notify;a;b\x1b\\", ""));
  EXPECT_EQ(h.time.Pending(), 1u);
  h.time.Advance(milliseconds(500));
  EXPECT_EQ(h.rec.TakeLog(), Strings({"notify waiting"}));
  EXPECT_EQ(h.store.All().size(), 3u);
}

TEST(NotifyStore, FullStoreOfUnreadEvictsTheOldestAndReportsItFirst) {
  Harness h;
  // Room is made only when the store is already full before an append. The 500th Add finds 499
  // entries, so this loop evicts nothing.
  for (int i = 0; i < 500; ++i) h.store.Add(Hook("s1", "n" + std::to_string(i)));
  std::string oldest = h.store.All()[0].id();
  h.rec.TakeLog();

  h.store.Add(Hook("s1", "n500"));
  EXPECT_EQ(h.rec.TakeLog(), Strings({"read " + oldest, "notify n500"}));
  auto all = h.store.All();
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(all.front().title(), "n1");
  EXPECT_EQ(all.back().title(), "n500");
  EXPECT_EQ(h.store.Unread().size(), 500u);
}

TEST(NotifyStore, FullStoreEvictsTheOldestReadOneSilently) {
  Harness h;
  for (int i = 0; i < 500; ++i) h.store.Add(Hook("s1", "n" + std::to_string(i)));
  auto all = h.store.All();
  // The ids are listed newest first. Eviction goes by position in the store and not by the order
  // of marking, so n3 leaves before n7.
  ASSERT_EQ(h.store.MarkRead({all[7].id(), all[3].id()}), 2u);
  h.rec.TakeLog();

  h.store.Add(Hook("s1", "n500"));
  EXPECT_EQ(h.rec.TakeLog(), Strings({"notify n500"}));
  auto titles = Titles(h.store.All());
  EXPECT_EQ(titles.size(), 500u);
  EXPECT_EQ(titles[0], "n0");
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "n3"), 0);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "n7"), 1);

  h.store.Add(Hook("s1", "n501"));  // the next read one
  h.store.Add(Hook("s1", "n502"));  // none read: the oldest
  // n501 displaces n7, which was read, so there is no report. By n502 no read entry is left, and
  // the oldest, n0, goes with a report ahead of the new notification.
  EXPECT_EQ(h.rec.TakeLog(), Strings({"notify n501", "read " + all[0].id(), "notify n502"}));
  titles = Titles(h.store.All());
  EXPECT_EQ(titles.size(), 500u);
  EXPECT_EQ(titles[0], "n1");
}

TEST(NotifyStore, CapacityOfAtLeastOne) {
  // A capacity of 0 is raised to 1, so the second notification displaces the first.
  Harness h(WithCapacity(0));
  h.store.Add(Hook("s1", "a"));
  h.store.Add(Hook("s1", "b"));
  EXPECT_EQ(Titles(h.store.All()), Strings({"b"}));
}

TEST(NotifyStore, MarkRead) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;  // letters of stored notifications, or other text
    size_t want;
    // An empty string means one call with an empty list; nullopt means that on_read is not called
    // at all.
    std::optional<std::string> report;  // letters; nullopt: no report
  };
  // a, b and c are unread, d is read already.
  const Case cases[] = {
      {"empty list marks every unread one", {}, 3, ""},
      {"listed ids, reported oldest first", {"c", "a"}, 2, "a,c"},
      {"unknown ids are skipped", {"b", "nope"}, 1, "b"},
      {"a repeated id counts once", {"a", "a"}, 1, "a"},
      {"only unknown", {"nope"}, 0, std::nullopt},
      {"only already read", {"d"}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    Harness h;
    std::map<std::string, std::string> id_of, letter_of;
    for (const char* letter : {"a", "b", "c", "d"}) {
      h.store.Add(Hook("s1", letter));
      // A hook notification is published before Add returns, so the last one published is the one
      // just added.
      id_of[letter] = h.rec.published.back().id();
      letter_of[id_of[letter]] = letter;
    }
    h.store.MarkRead({id_of["d"]});
    h.rec.TakeLog();

    std::vector<std::string> ids;
    for (const auto& x : c.ids) ids.push_back(id_of.contains(x) ? id_of[x] : x);
    // MarkRead walks the stored entries and looks their ids up in a set. That is why {"c", "a"} is
    // reported as a,c and {"a", "a"} counts once.
    EXPECT_EQ(h.store.MarkRead(ids), c.want) << c.name;

    auto log = h.rec.TakeLog();
    if (!c.report) {
      EXPECT_TRUE(log.empty()) << c.name;
    } else {
      ASSERT_EQ(log.size(), 1u) << c.name;
      std::string letters;
      // Drops the leading "read ". Ids have a fixed length, so each step skips one id and its
      // comma; an empty report leaves letters empty.
      std::string reported = log[0].substr(5);
      for (size_t at = 0; at < reported.size(); at += ids::kLength + 1) {
        letters += (letters.empty() ? "" : ",") + letter_of[reported.substr(at, ids::kLength)];
      }
      EXPECT_EQ(letters, *c.report) << c.name;
    }
    EXPECT_EQ(h.store.Unread().size(), 3 - c.want) << c.name;
  }
}

TEST(NotifyStore, MarkReadWithNothingUnreadReportsNothing) {
  Harness h;
  EXPECT_EQ(h.store.MarkRead({}), 0u);
  h.store.Add(Hook("s1", "a"));
  EXPECT_EQ(h.store.MarkRead({}), 1u);
  EXPECT_EQ(h.store.MarkRead({}), 0u);
  // Two lines for three calls: the first found an empty store and the last found nothing unread,
  // and neither reported.
  EXPECT_EQ(h.rec.TakeLog(), Strings({"notify a", "read "}));
  EXPECT_TRUE(h.store.Unread().empty());
  ASSERT_EQ(h.store.All().size(), 1u);
  EXPECT_TRUE(h.store.All()[0].read());
}

TEST(NotifyStore, MarkSessionRead) {
  Harness h;
  h.store.Add(Hook("s1", "a"));
  h.store.Add(Hook("s2", "b"));
  h.store.Add(Hook("s1", "c"));
  auto all = h.store.All();
  h.rec.TakeLog();

  // The return value and the report hold the same ids, oldest first; "b" of the other session lies
  // between them and is passed over.
  EXPECT_EQ(h.store.MarkSessionRead("s1"), (std::vector<std::string>{all[0].id(), all[2].id()}));
  EXPECT_EQ(h.rec.TakeLog(), Strings({"read " + all[0].id() + "," + all[2].id()}));
  EXPECT_TRUE(h.store.MarkSessionRead("s1").empty());
  EXPECT_TRUE(h.store.MarkSessionRead("unknown").empty());
  EXPECT_TRUE(h.rec.TakeLog().empty());
  EXPECT_EQ(Titles(h.store.Unread()), Strings({"b"}));
}

TEST(NotifyStore, NotificationOfTheViewedSessionIsStoredRead) {
  Harness h;
  EXPECT_EQ(h.store.Viewed(), "");
  h.store.Add(Hook("s1", "before"));
  h.store.SetViewed("s1");
  EXPECT_EQ(h.store.Viewed(), "s1");
  EXPECT_EQ(Titles(h.store.Unread()), Strings({"before"}));  // setting it changes nothing stored

  h.store.Add(Hook("s1", "seen"));
  // Waits out the window that the hook notification opened; without this step the terminal one
  // below would be dropped.
  h.time.Advance(milliseconds(500));
  h.store.Add(Osc("s1", "seen later"));
  // Viewed is decided when an entry is stored, so "s1" must still be the viewed session when this
  // step releases the notification.
  h.time.Advance(milliseconds(500));
  h.store.Add(Hook("s2", "elsewhere"));
  h.store.SetViewed("");
  // The session id and the viewed session are both empty here, yet this is no match: an empty
  // session id never counts as viewed.
  h.store.Add(Hook("", "no session"));

  ASSERT_EQ(h.rec.published.size(), 5u);
  for (const auto& n : h.rec.published) {
    bool seen = n.title().starts_with("seen");
    EXPECT_EQ(n.viewed(), seen) << n.title();
    EXPECT_EQ(n.read(), seen) << n.title();
  }
  EXPECT_EQ(Titles(h.store.Unread()), Strings({"before", "elsewhere", "no session"}));
}

TEST(NotifyStore, CloseForgetsWaitingNotificationsAndStopsAdding) {
  Harness h;
  h.store.Add(Hook("s1", "kept"));
  h.store.Add(Osc("s2", "waiting"));
  h.store.Close();
  EXPECT_EQ(h.time.Pending(), 0u);

  h.store.Add(Hook("s1", "late"));
  h.store.Add(Osc("s1", "late"));
  h.time.Advance(milliseconds(1000));
  EXPECT_EQ(h.rec.TakeLog(), Strings({"notify kept"}));

  // Reading and marking keep working.
  EXPECT_EQ(Titles(h.store.Unread()), Strings({"kept"}));
  // Only Add and a timer's release look at the closed state, so marking still changes entries and
  // reports.
  EXPECT_EQ(h.store.MarkRead({}), 1u);
  EXPECT_EQ(h.rec.TakeLog(), Strings({"read "}));
}

TEST(NotifyStore, TimerThatFiresAnywayDoesNothing) {
  // Stopping a timer cannot stop a release that has already started: the
  // release itself must see that it is out of date.
  Harness h(Options{}, /*ignore_stop=*/true);
  h.store.Add(Osc("s1", "first"));
  h.time.Advance(milliseconds(100));
  h.store.Add(Osc("s1", "second"));
  // At 500 ms the first timer runs with token 1, but the session now holds the notification with
  // token 2, so the release returns without storing it.
  h.time.Advance(milliseconds(400));  // the first timer fires
  EXPECT_TRUE(h.rec.TakeLog().empty());
  h.time.Advance(milliseconds(100));
  EXPECT_EQ(h.rec.TakeLog(), Strings({"notify second"}));

  h.store.Add(Osc("s1", "third"));
  h.store.Close();
  // Here the release finds the store closed and gives up before it looks for a held notification.
  h.time.Advance(milliseconds(1000));
  EXPECT_TRUE(h.rec.TakeLog().empty());
  EXPECT_EQ(Titles(h.store.All()), Strings({"second"}));
}

TEST(NotifyStore, OnReadReplacesTheCallback) {
  Harness h;
  h.store.Add(Hook("s1", "a"));
  std::vector<std::vector<std::string>> got;
  h.store.OnRead([&got](const std::vector<std::string>& ids) { got.push_back(ids); });
  EXPECT_EQ(h.store.MarkRead({}), 1u);
  // One call, given an empty list, since every unread entry was marked.
  EXPECT_EQ(got, std::vector<std::vector<std::string>>{{}});
  EXPECT_EQ(h.rec.TakeLog(), Strings({"notify a"}));
}

TEST(NotifyStore, CallbacksMayReadTheStore) {
  // The inner lock is free while callbacks run: a snapshot built under the
  // bus lock reads the store from inside a publish.
  testsupport::FakeClock time;
  // The callbacks need the store before it exists. They go through this pointer, which is set
  // before the first Add, and nothing is called earlier.
  Store* self = nullptr;
  std::vector<size_t> unread_seen;
  Options o;
  o.publish = [&](const v1::SessionNotification&) { unread_seen.push_back(self->Unread().size()); };
  // The added 100 tells on_read values apart from those of publish.
  o.on_read = [&](const std::vector<std::string>&) { unread_seen.push_back(self->All().size() + 100); };
  Store store(OnFakeClock(time, o));
  self = &store;
  store.Add(Hook("s1", "a"));
  store.SetViewed("s2");
  store.Add(Osc("s2", "b"));
  time.Advance(milliseconds(500));
  store.MarkRead({});
  // Publishing "a" sees one unread. "b" belongs to the viewed session and is stored read, so its
  // publish still sees one. MarkRead then reports with two entries stored, 2 + 100 = 102.
  EXPECT_EQ(unread_seen, (std::vector<size_t>{1, 1, 102}));
}

TEST(NotifyStore, WithoutCallbacks) {
  testsupport::FakeClock time;
  // With room for one, the second Add evicts an unread entry, so the eviction report is also tried
  // with no on_read set.
  Store store(OnFakeClock(time, WithCapacity(1)));
  store.Add(Hook("s1", "a"));
  store.Add(Hook("s1", "b"));
  EXPECT_EQ(store.MarkRead({}), 1u);
  EXPECT_EQ(store.MarkSessionRead("s1").size(), 0u);
}

}  // namespace
}  // namespace corvane::notify
