/*
 * Calls the handlers of NotificationService directly, without gRPC, on the notification store of a
 * TestServer. Notifications are raised in the store, listed and marked through the service, and
 * the effect is checked in the lists, the returned counts, the bus events and the server's
 * snapshot.
 */
#include "core/internal/daemon/notification_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/internal/daemon/test_server.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/notification.pb.h"

namespace corvane::daemon {
namespace {

class NotificationServiceTest : public ::testing::Test {
 protected:
  void Raise(const std::string& session, const std::string& title) {
    t_.notifications().Add({session, "w1", title, "body", v1::NOTIFICATION_SOURCE_HOOK});
  }

  std::vector<std::string> Titles(bool include_read) {
    v1::ListNotificationsRequest req;
    req.set_include_read(include_read);
    v1::ListNotificationsResponse resp;
    // An errs::Error is true when it holds an error, so false means success.
    EXPECT_FALSE(service_.HandleListNotifications(req, &resp));
    std::vector<std::string> out;
    // The read flag is folded into the text, so one comparison covers order, title and state: a
    // read "b" becomes "b read".
    for (const auto& n : resp.notifications()) out.push_back(n.title() + (n.read() ? " read" : ""));
    return out;
  }

  uint32_t Mark(std::vector<std::string> ids) {
    v1::MarkNotificationsReadRequest req;
    for (auto& id : ids) req.add_ids(id);
    v1::MarkNotificationsReadResponse resp;
    EXPECT_FALSE(service_.HandleMarkNotificationsRead(req, &resp));
    return resp.marked();
  }

  // The events published since the subscription began, snapshot excluded.
  std::vector<v1::Event> Published(events::Subscription& sub) {
    std::vector<v1::Event> out;
    while (auto ev = sub.TryNext()) {
      if (!ev->has_snapshot()) out.push_back(*ev);
    }
    return out;
  }

  TestServer t_;
  // Holds a reference to the server inside t_, so t_ has to be declared before it.
  NotificationService service_{t_.s};
};

TEST_F(NotificationServiceTest, ListsUnreadOrEverythingOldestFirst) {
  EXPECT_TRUE(Titles(false).empty());
  Raise("s1", "a");
  Raise("s2", "b");
  Raise("s1", "c");
  EXPECT_EQ(Titles(false), (std::vector<std::string>{"a", "b", "c"}));

  // The ids are given by the store, so the test looks them up by position: index 1 is the second
  // one raised.
  std::string b = t_.notifications().All()[1].id();
  EXPECT_EQ(Mark({b}), 1u);
  EXPECT_EQ(Titles(false), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(Titles(true), (std::vector<std::string>{"a", "b read", "c"}));
}

TEST_F(NotificationServiceTest, MarkingAllPublishesAnEmptyIdList) {
  Raise("s1", "a");
  Raise("s1", "b");
  Raise("s2", "c");
  auto [live, cancel] = ctx::WithCancel(ctx::Background());
  // Subscribed after the three raises, so that the marking is the one event Published finds.
  auto sub = t_.bus().Subscribe(live, "", 0, nullptr);
  ASSERT_TRUE(sub.ok()) << sub.error();

  EXPECT_EQ(Mark({}), 3u);
  auto events = Published(**sub);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].has_notifications_read());
  // The event repeats the empty list of the request instead of naming the three ids.
  EXPECT_EQ(events[0].notifications_read().ids_size(), 0);

  EXPECT_TRUE(Titles(false).empty());
  EXPECT_EQ(Titles(true), (std::vector<std::string>{"a read", "b read", "c read"}));

  // Nothing left to mark: 0, and nothing published.
  EXPECT_EQ(Mark({}), 0u);
  EXPECT_TRUE(Published(**sub).empty());
  cancel();
}

TEST_F(NotificationServiceTest, UnknownAndAlreadyReadIdsCountNothing) {
  Raise("s1", "a");
  std::string a = t_.notifications().All()[0].id();
  auto [live, cancel] = ctx::WithCancel(ctx::Background());
  auto sub = t_.bus().Subscribe(live, "", 0, nullptr);
  ASSERT_TRUE(sub.ok()) << sub.error();

  // An id that matches nothing is not an error; it counts 0 and publishes nothing.
  EXPECT_EQ(Mark({"nosuchid"}), 0u);
  EXPECT_TRUE(Published(**sub).empty());
  EXPECT_EQ(Mark({a, "nosuchid"}), 1u);
  EXPECT_EQ(Mark({a}), 0u);
  auto events = Published(**sub);
  // Of the three calls one changed something, so there is one event, and it names a without the
  // unknown id sent beside it.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(events[0].notifications_read().ids().begin(),
                                     events[0].notifications_read().ids().end()),
            std::vector<std::string>{a});
  cancel();
}

TEST_F(NotificationServiceTest, TheSnapshotCarriesTheUnreadOnes) {
  Raise("s1", "a");
  Raise("s1", "b");
  EXPECT_EQ(Mark({t_.notifications().All()[0].id()}), 1u);

  v1::Snapshot snapshot;
  // The first notification was marked read, so the snapshot must carry just the second.
  ASSERT_FALSE(t_.s.Snapshot(ctx::Background(), &snapshot));
  ASSERT_EQ(snapshot.notifications_size(), 1);
  EXPECT_EQ(snapshot.notifications(0).title(), "b");
}

}  // namespace
}  // namespace corvane::daemon
