/*
 * Checks Contact's queueing, dropping and idle time against recording sinks. A sink set to refuse
 * stands for a client that does not read, so messages pile up in its queue while an accepting sink
 * takes them at once. The idle test uses the real clock: sleeps of 5 ms outlast a linger of 1 ms,
 * while a linger of an hour leaves room for slow runs.
 */
#include "core/internal/session/host/contact.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/internal/session/host/test_host.h"

namespace corvane::session::host {
namespace {

v1::WatchResponse Bell() {
  v1::WatchResponse m;
  // Calling the mutable accessor is enough to mark the field as set, even with nothing in it.
  m.mutable_bell();
  return m;
}

TEST(Contact, AStreamThatFallsBehindIsDropped) {
  Contact c;
  auto slow = std::make_shared<RecordingSink>();
  auto fast = std::make_shared<RecordingSink>();
  slow->SetAccepting(false);
  c.Subscribe(slow, Bell());  // the first message waits too
  c.Subscribe(fast, Bell());
  // The first message plus these 63 fill the slow queue to exactly 64, which is still allowed.
  for (size_t i = 0; i < kWatchBuffer - 1; ++i) c.Publish(Bell());
  EXPECT_FALSE(slow->Finished());
  EXPECT_EQ(c.Watchers(), 2u);

  c.Publish(Bell());  // the 65th
  ASSERT_TRUE(slow->Finished());
  EXPECT_EQ(slow->Status().code, grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(slow->Status().message, "watcher fell behind; reconnect and read Info");
  // The waiting messages are discarded with the stream, not handed to Finish.
  EXPECT_TRUE(slow->Rest().empty());
  EXPECT_EQ(c.Watchers(), 1u);
  // The fast sink got the first message, the 63 and the one that dropped its neighbour: 65.
  EXPECT_EQ(fast->Sent().size(), kWatchBuffer + 1);
  EXPECT_FALSE(fast->Finished());
}

TEST(Contact, ReadyOffersWhatWaitedInOrder) {
  Contact c;
  auto sink = std::make_shared<RecordingSink>();
  sink->SetAccepting(false);
  v1::WatchResponse first;
  first.mutable_info()->set_id("x");
  WatchId id = c.Subscribe(sink, first);
  v1::WatchResponse exited;
  exited.mutable_exited()->set_code(3);
  c.Publish(exited);
  sink->SetAccepting(true);
  // Accepting again moves nothing by itself; the queue is offered on Ready.
  c.Ready(id);
  ASSERT_EQ(sink->Sent().size(), 2u);
  EXPECT_EQ(sink->Sent()[0].info().id(), "x");
  EXPECT_EQ(sink->Sent()[1].exited().code(), 3);
}

TEST(Contact, IdleLeft) {
  Contact c;
  const auto linger = std::chrono::hours(1);
  EXPECT_GT(c.IdleLeft(linger), std::chrono::minutes(59));
  EXPECT_LE(c.IdleLeft(std::chrono::milliseconds(1)) - std::chrono::milliseconds(1), clock::Duration::zero());

  auto sink = std::make_shared<RecordingSink>();
  WatchId id = c.Subscribe(sink, Bell());
  // Longer than the 1 ms linger below, so counting from the last contact would give a value below
  // zero.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A stream open: the whole linger, however long ago the contact was.
  EXPECT_EQ(c.IdleLeft(std::chrono::milliseconds(1)), std::chrono::milliseconds(1));
  c.Unsubscribe(id);
  // Unsubscribe lets go of the sink without a Finish, as the client has already left.
  EXPECT_FALSE(sink->Finished());
  EXPECT_GT(c.IdleLeft(linger), std::chrono::minutes(59));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // At least 5 ms have passed since Unsubscribe, so at most 1 - 5 = -4 ms is left.
  EXPECT_LE(c.IdleLeft(std::chrono::milliseconds(1)), clock::Duration::zero());
}

TEST(Contact, FinishAllEndsEveryStreamWithWhatWaits) {
  Contact c;
  auto a = std::make_shared<RecordingSink>();
  auto b = std::make_shared<RecordingSink>();
  b->SetAccepting(false);
  c.Subscribe(a, Bell());
  c.Subscribe(b, Bell());
  c.Publish(Bell());
  c.FinishAll();
  EXPECT_EQ(c.Watchers(), 0u);
  EXPECT_TRUE(a->Finished());
  EXPECT_TRUE(a->Rest().empty());
  EXPECT_EQ(a->Status().code, grpc::StatusCode::OK);
  EXPECT_TRUE(b->Finished());
  // The message from Subscribe and the published one were both refused and come back as the rest.
  EXPECT_EQ(b->Rest().size(), 2u);
}

}  // namespace
}  // namespace corvane::session::host
