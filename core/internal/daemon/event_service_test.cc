/*
 * Runs SubscribeStream against a test server without gRPC: what a client sees first, how it
 * resumes, and how its stream ends. Stream plays the transport, recording each event under a mutex
 * and leaving a second thread to acknowledge it, so a test can stall one client with Pause. Tests
 * publish on the bus, wait in Received or End, and compare numbers, which start at 0 in each test
 * because the fixture builds its own server.
 */
#include "core/internal/daemon/subscribe_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/internal/daemon/event_service.h"
#include "core/internal/daemon/test_server.h"
#include "core/internal/rpc/status.h"
#include "corvane/v1/event.pb.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;

// One client's event stream over a transport that acknowledges each write
// from a thread of its own, as gRPC would.
class Stream {
 public:
  Stream(Server& s, uint64_t conn, std::string epoch, uint64_t after) {
    auto [c, cancel] = ctx::WithCancel(ctx::Background());
    cancel_ = cancel;
    v1::SubscribeRequest req;
    req.set_epoch(std::move(epoch));
    req.set_after_seq(after);
    SubscribeStream::Transport t;
    // The callbacks only record what is owed. They may run inside Start, before stream_ is
    // assigned, so they must not touch it.
    t.send_headers = [this] {
      std::lock_guard lock(mu_);
      headers_ = true;
      owed_headers_ = true;
      changed_.notify_all();
    };
    t.write = [this](const events::PublishedRef& event, bool) {
      std::lock_guard lock(mu_);
      events_.push_back(event->event());
      owed_writes_++;
      changed_.notify_all();
    };
    t.finish = [this](const errs::Error& err) {
      std::lock_guard lock(mu_);
      end_ = err;
      ended_ = true;
      changed_.notify_all();
    };
    stream_ = SubscribeStream::Start(s, Call{c, conn}, req, std::move(t));
    // Started last, as Ack uses stream_.
    acker_ = std::thread([this] { Ack(); });
  }

  // Acknowledgements must flow again before the wait, or a paused stream could hold back its end.
  // The wait has no time limit: the callbacks use this object, so it has to outlive the stream's
  // finish, and only then may the thread be told to quit.
  ~Stream() {
    Resume();
    cancel_();
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return ended_; });
      quit_ = true;
      changed_.notify_all();
    }
    acker_.join();
  }

  // The client goes away.
  void Cancel() { cancel_(); }

  // Stops reading, as a client that no longer keeps up.
  void Pause() {
    // An acknowledgement the thread has already taken on still goes out.
    std::lock_guard lock(mu_);
    paused_ = true;
  }
  void Resume() {
    std::lock_guard lock(mu_);
    paused_ = false;
    changed_.notify_all();
  }

  // The first n events received, waiting up to 10 s for them.
  std::vector<v1::Event> Received(size_t n) {
    // On a timeout this returns what there is, so callers check the size. The list can also be
    // longer than n, and Received(0) returns it without waiting.
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, 10s, [&] { return events_.size() >= n; });
    return events_;
  }

  // How the stream ended, waiting up to 10 s for it.
  std::optional<errs::Error> End() {
    std::unique_lock lock(mu_);
    // No value means the time ran out, as distinct from any end the stream reported.
    if (!changed_.wait_for(lock, 10s, [&] { return ended_; })) return std::nullopt;
    return end_;
  }

  bool Headers() {
    std::lock_guard lock(mu_);
    return headers_;
  }

 private:
  // Pays one debt a round, headers first: owing the headers and one write takes two rounds.
  void Ack() {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return quit_ || (!paused_ && (owed_headers_ || owed_writes_ > 0)); });
      if (quit_) return;
      bool headers = std::exchange(owed_headers_, false);
      if (!headers) owed_writes_--;
      // The stream may answer by calling write or finish, which lock mu_ themselves, so it cannot
      // be held here.
      lock.unlock();
      if (headers) {
        stream_->HeadersDone(true);
      } else {
        stream_->WriteDone(true);
      }
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<v1::Event> events_;
  bool headers_ = false;
  bool owed_headers_ = false;
  int owed_writes_ = 0;
  bool paused_ = false;
  bool ended_ = false;
  bool quit_ = false;
  errs::Error end_;
  ctx::CancelFunc cancel_;
  std::shared_ptr<SubscribeStream> stream_;
  std::thread acker_;
};

// Names the sessions s0 to s(n-1), starting again at s0 with each call.
void PublishBells(events::Bus& bus, int n) {
  for (int i = 0; i < n; ++i) {
    auto event = std::make_unique<v1::Event>();
    event->set_bell("s" + std::to_string(i));
    bus.Publish(std::move(event), false);
  }
}

// Goes through PublishLive, unlike the bells, and a client that missed it cannot be served by
// replay.
void PublishNotification(events::Bus& bus) {
  auto event = std::make_unique<v1::Event>();
  event->mutable_notification()->set_session_id("s1");
  bus.PublishLive(std::move(event));
}

// A stream that did not end in time counts as a mismatch, as does an error without a status.
bool IsStatus(const std::optional<errs::Error>& err, grpc::StatusCode code, const std::string& message) {
  if (!err) return false;
  auto status = rpc::FindStatus(*err);
  return status && status->code == code && status->message == message;
}

class EventServiceTest : public ::testing::Test {
 protected:
  // The seq of a first subscription's snapshot: the current number.
  uint64_t Current() {
    Stream probe(t_.s, 0, "", 0);
    auto got = probe.Received(1);
    // A fatal ASSERT needs a function returning void, so a missing snapshot is recorded here and 0
    // returned.
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? 0 : got[0].seq();
  }

  TestServer t_;
};

TEST_F(EventServiceTest, AFirstSubscriptionGetsASnapshot) {
  Stream stream(t_.s, 1, "", 0);
  auto got = stream.Received(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(stream.Headers());
  EXPECT_TRUE(got[0].has_snapshot());
  EXPECT_EQ(got[0].seq(), 0u);
  EXPECT_EQ(got[0].epoch(), t_.bus().Epoch());
  EXPECT_GT(got[0].time().seconds(), 0);
  // Every setting, in key order.
  const auto& settings = got[0].snapshot().settings();
  // An exact count, to be changed along with the set of settings.
  ASSERT_EQ(settings.size(), 14);
  EXPECT_EQ(settings[0].key(), "attachment_max_age");
  EXPECT_EQ(settings[0].source(), v1::SETTING_SOURCE_DEFAULT);
  EXPECT_EQ(t_.s.clients.load(), 1);
}

TEST_F(EventServiceTest, TheSnapshotsWorkspacesComeFromTheManager) {
  store::Project project;
  project.ID = "p1";
  project.Name = "Project";
  project.Path = "/src/p1";
  ASSERT_TRUE(t_.store().Projects().CreateProject(ctx::Background(), project).ok());
  store::Workspace w;
  w.ID = "w1";
  w.ProjectID = "p1";
  w.Kind = "worktree";
  w.Name = "fox";
  w.Status = "ready";
  ASSERT_TRUE(t_.store().Workspaces().CreateWorkspace(ctx::Background(), w).ok());
  // The stored row has no title, so finding this one shows that the snapshot went through the
  // hook.
  t_.decorate = [](v1::Workspace* w) { w->set_title("decorated"); };

  Stream stream(t_.s, 1, "", 0);
  auto got = stream.Received(1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].snapshot().workspaces_size(), 1);
  EXPECT_EQ(got[0].snapshot().workspaces(0).name(), "fox");
  EXPECT_EQ(got[0].snapshot().workspaces(0).status(), v1::WORKSPACE_STATUS_READY);
  EXPECT_EQ(got[0].snapshot().workspaces(0).title(), "decorated");
}

TEST_F(EventServiceTest, ResumingGetsExactlyWhatWasMissed) {
  PublishBells(t_.bus(), 2);
  uint64_t seen = Current();
  ASSERT_EQ(seen, 2u);
  PublishBells(t_.bus(), 3);

  Stream stream(t_.s, 1, t_.bus().Epoch(), seen);
  auto got = stream.Received(3);
  ASSERT_EQ(got.size(), 3u);
  // With seen at 2, these are numbers 3, 4 and 5 carrying s0, s1 and s2.
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].seq(), seen + 1 + i);
    EXPECT_EQ(got[i].bell(), "s" + std::to_string(i));
  }
  // Then only what comes next.
  PublishBells(t_.bus(), 1);
  got = stream.Received(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3].seq(), seen + 4);
}

TEST_F(EventServiceTest, NothingMissedSendsOnlyTheHeaders) {
  PublishBells(t_.bus(), 2);
  Stream stream(t_.s, 1, t_.bus().Epoch(), 2);
  // Waiting for a definite end makes the empty list below final, not merely still unfilled.
  t_.Stop();
  EXPECT_TRUE(IsStatus(stream.End(), grpc::StatusCode::UNAVAILABLE, "daemon is shutting down"));
  EXPECT_TRUE(stream.Headers());
  EXPECT_TRUE(stream.Received(0).empty());
}

TEST_F(EventServiceTest, ASnapshotWhenReplayIsImpossible) {
  struct Case {
    const char* name;
    std::function<void()> between;  // what happens after the client's last event
    std::string epoch;
    bool future = false;  // the client claims a number not given out yet
  };
  const Case cases[] = {
      {"another run's epoch", [&] { PublishBells(t_.bus(), 1); }, "aaaaaaaaaaaa"},
      {"no epoch", [&] { PublishBells(t_.bus(), 1); }, ""},
      {"more than a queue missed", [&] { PublishBells(t_.bus(), 1025); }, t_.bus().Epoch()},
      {"a missed notification",
       [&] {
         PublishBells(t_.bus(), 1);
         PublishNotification(t_.bus());
         PublishBells(t_.bus(), 1);
       },
       t_.bus().Epoch()},
      {"a number from the future", [] {}, t_.bus().Epoch(), true},
  };
  for (const Case& c : cases) {
    // Numbers run on from case to case. The first has seen 0 and now 1, the second 1 and 2, and
    // the third 2 and 1027, one event past the 1024 that can be replayed.
    uint64_t seen = Current();
    c.between();
    uint64_t now = Current();
    Stream stream(t_.s, 1, c.epoch, c.future ? now + 1 : seen);
    auto got = stream.Received(1);
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_TRUE(got[0].has_snapshot()) << c.name;
    EXPECT_EQ(got[0].seq(), now) << c.name;
  }
}

TEST_F(EventServiceTest, AFullQueueMissedIsStillReplayed) {
  uint64_t seen = Current();
  // Exactly the limit: numbers 1 to 1024 come back as events, with no snapshot in front.
  PublishBells(t_.bus(), 1024);
  Stream stream(t_.s, 1, t_.bus().Epoch(), seen);
  auto got = stream.Received(1024);
  ASSERT_EQ(got.size(), 1024u);
  EXPECT_EQ(got.front().seq(), seen + 1);
  EXPECT_EQ(got.back().seq(), seen + 1024);
}

TEST_F(EventServiceTest, ASlowSubscriberIsDroppedWhileOthersGoOn) {
  Stream slow(t_.s, 1, "", 0);
  Stream other(t_.s, 2, "", 0);
  ASSERT_EQ(slow.Received(1).size(), 1u);
  ASSERT_EQ(other.Received(1).size(), 1u);
  slow.Pause();
  // In bursts that the other keeps up with. The slow one holds at most one
  // event in its hand, so its queue of 1024 overflows.
  size_t published = 0;
  // Three bursts make 1026 events, one more than the 1024 queued and the one in hand. Waiting
  // after each burst keeps the other's backlog to 342 at most.
  for (int burst = 0; burst < 3; ++burst) {
    PublishBells(t_.bus(), 342);
    published += 342;
    ASSERT_EQ(other.Received(1 + published).size(), 1 + published);
  }
  slow.Resume();
  std::optional<errs::Error> end = slow.End();
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(errs::Is(*end, events::ErrSlow)) << *end;
  // What was queued before the drop still arrived, in order.
  auto got = slow.Received(0);
  // 1025 if the pause held back the snapshot's acknowledgement, 1026 if the first bell was the
  // write in flight. All 1027 would mean that nothing was dropped.
  EXPECT_GE(got.size(), 1u + 1024u);
  EXPECT_LT(got.size(), 1 + published);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].seq(), got[i - 1].seq() + 1);

  PublishBells(t_.bus(), 1);
  EXPECT_EQ(other.Received(2 + published).size(), 2 + published);
}

TEST_F(EventServiceTest, StreamsEndAtTheStopAndWhenTheClientGoes) {
  Stream staying(t_.s, 1, "", 0);
  Stream leaving(t_.s, 2, "", 0);
  ASSERT_EQ(staying.Received(1).size(), 1u);
  ASSERT_EQ(leaving.Received(1).size(), 1u);
  EXPECT_EQ(t_.s.clients.load(), 2);

  leaving.Cancel();
  std::optional<errs::Error> left = leaving.End();
  ASSERT_TRUE(left.has_value());
  EXPECT_TRUE(errs::Is(*left, ctx::ErrCanceled)) << *left;

  t_.Stop();
  EXPECT_TRUE(IsStatus(staying.End(), grpc::StatusCode::UNAVAILABLE, "daemon is shutting down"));
  // Both Stream objects still exist here, so the count falls with a stream's end, not with its
  // destruction.
  EXPECT_EQ(t_.s.clients.load(), 0);
}

TEST_F(EventServiceTest, TheOwnersStreamEndingClearsTheViewedSession) {
  std::string viewed;
  auto set = [&](uint64_t conn, const std::string& id) {
    return t_.s.viewed.Set(ctx::Background(), conn, id, [&] { viewed = id; return errs::Error(); },
                           [&] { return viewed; });
  };
  ASSERT_TRUE(set(5, "s1").ok());
  {
    // Leaving the block waits for the stream's finish, so the owner is read only afterwards.
    // Connection 6 does not own the view, so its end changes nothing.
    Stream other(t_.s, 6, "", 0);
    ASSERT_EQ(other.Received(1).size(), 1u);
  }
  EXPECT_EQ(t_.s.viewed.Owner(), 5u);
  {
    Stream owners(t_.s, 5, "", 0);
    ASSERT_EQ(owners.Received(1).size(), 1u);
  }
  EXPECT_EQ(t_.s.viewed.Owner(), 0u);
}

}  // namespace
}  // namespace corvane::daemon
