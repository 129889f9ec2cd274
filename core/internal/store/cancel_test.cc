/*
 * Checks that store calls end with their context, whether a statement is running, a transaction is
 * open or the call still waits for the connection. The fixture makes inserts into a chosen table
 * endless by a trigger, and watches the write lock through a second connection so that a test acts
 * once the insert is under way. The remaining tests cover the order in which waiters get the
 * connection, status writes from several threads, and a store call made from inside a scan.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include <thread>

#include "core/internal/store/conn.h"
#include "core/internal/store/store.h"
#include "core/internal/store/test_store.h"
#include "core/internal/testsupport/wait.h"

namespace corvane::store {
namespace {

using testing::Ms;
using testing::NewSession;
using testing::RawDB;
using testing::StoreTest;

class CancelTest : public StoreTest {
 protected:
  // Makes every insert into table run for what amounts to forever.
  void MakeSlow(const std::string& table) {
    // The table n starts with 10 rows and gains 10 * 10 * 10 more, 1010 in all. The trigger counts
    // a join of five copies, about 10^15 rows, so the insert ends in practice by being
    // interrupted.
    RawDB raw(path_);
    raw.Exec(
        "CREATE TABLE n (x); INSERT INTO n VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9);"
        "INSERT INTO n SELECT a.x FROM n a, n b, n c;"
        "CREATE TRIGGER slow AFTER INSERT ON " +
        table + " BEGIN SELECT count(*) FROM n a, n b, n c, n d, n e; END;");
  }

  // Returns once the store's connection holds the write lock, that is once
  // a write statement is running.
  void WaitForWriter() {
    // The probe needs its own connection: SQLite reports a lock as busy to other connections, not
    // to its holder.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    EXPECT_TRUE(testsupport::WaitUntil("the store's connection writes", [&] {
      // BEGIN IMMEDIATE asks for the write lock at once. This handle has no busy timeout, so a
      // held lock shows up as SQLITE_BUSY without a wait.
      if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_BUSY) return true;
      // The probe got the lock itself and must give it back, or it would keep out the very writer
      // it waits for.
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }));
    sqlite3_close(db);
  }
};

TEST_F(CancelTest, CancelInterruptsARunningStatement) {
  MakeSlow("usage_status");
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  std::thread canceller([&, cancel = cancel] {
    WaitForWriter();
    cancel();
  });
  // This blocks in the slow trigger until the other thread has seen the write lock and cancels.
  errs::Error err = st().Usage().RecordUsageStatus(c, "s1", "idle", false, Ms(1));
  canceller.join();
  EXPECT_TRUE(errs::Is(err, ctx::ErrCanceled)) << err;
  EXPECT_EQ(err.message(), "record usage status: context canceled");

  // The connection is free and clean for the next caller.
  ASSERT_TRUE(st().Projects().CreateProject(ctx_, testing::NewProject("p1", "P", "/p")).ok());
  // The interrupted insert is undone together with its trigger, so no row remains.
  EXPECT_EQ(RawDB(path_).Int("SELECT count(*) FROM usage_status"), 0);
}

TEST_F(CancelTest, DeadlineInterruptsATransaction) {
  Seed();
  TranscriptFile f;
  f.Path = "/t";
  f.Agent = "claude";
  ASSERT_TRUE(st().Transcripts().RegisterTranscript(ctx_, f).value());
  MakeSlow("usage_health");
  // 50 ms is far less than the trigger needs, so the deadline strikes while the statement runs;
  // nobody calls cancel here.
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::milliseconds(50));
  UsageResponse u;
  u.DedupeKey = "r1";
  auto n = st().Transcripts().CommitTranscriptRead(c, "/t", 1, 1, 10, "", {u}, {{"claude", "1", 1, 0}}, Ms(1));
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(errs::Is(n.error(), ctx::ErrDeadlineExceeded)) << n.error();
  EXPECT_THAT(n.error().message(), ::testing::EndsWith(": context deadline exceeded"));
  RawDB raw(path_);
  // Neither the usage response nor the new offset may survive: had one been kept without the
  // other, a later read would count twice or skip.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM usage_responses"), 0);
  EXPECT_EQ(raw.Int("SELECT read_offset FROM transcript_files"), 0);
  // A later transaction runs normally.
  ASSERT_TRUE(st().Sessions().CreateSession(ctx_, NewSession("s1", "w1", "agent")).ok());
}

TEST_F(CancelTest, WaitingForTheConnectionEndsWithTheContext) {
  MakeSlow("usage_status");
  auto [slow_ctx, cancel_slow] = ctx::WithCancel(ctx::Background());
  std::thread slow([&, c = slow_ctx] { (void)st().Usage().RecordUsageStatus(c, "s1", "idle", false, Ms(1)); });
  // Without this wait the listing below could get the connection first and succeed.
  WaitForWriter();
  // The listing would be quick by itself; its 30 ms run out while the other thread holds the
  // connection.
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::milliseconds(30));
  auto list = st().Projects().Projects(c);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().message(), "list projects: context deadline exceeded");
  // Cancelling has to precede the join, since the slow insert would not end by itself in useful
  // time.
  cancel_slow();
  slow.join();
}

TEST_F(CancelTest, WaitersTakeTheConnectionInTurnAndWakeOnCancel) {
  auto conn = Conn::Open(path_ + ".turns");
  ASSERT_TRUE(conn.ok()) << conn.error();
  // Held through a pointer so that the test can end this call, and with it the turn, at a chosen
  // moment.
  auto first = std::make_unique<Call>(conn->get(), ctx_);
  ASSERT_TRUE(first->err().ok());

  auto [gone, cancel_gone] = ctx::WithCancel(ctx::Background());
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  std::atomic<int> queued{0};
  for (int i = 0; i < 4; i++) {
    // Queued one after another; waiter 2 gives up while waiting.
    waiters.emplace_back([&, i, c = i == 2 ? gone : ctx_] {
      queued++;
      Call call(conn->get(), c);
      std::lock_guard lock(mu);
      // Noted while the call still holds its turn, so the list shows the order of turns. A refused
      // waiter is noted as its negative: waiter 2 gives -2.
      order.push_back(call.err().ok() ? i : -i);
    });
    while (queued.load() <= i) std::this_thread::yield();
    // The counter tells that the thread has started, not that it has queued; the pause gives it
    // time to get in line before the next one starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  cancel_gone();
  waiters[2].join();
  // Waiter 2 has already left although the connection was still held, hence -2 comes first. Ending
  // the first call then lets 0, 1 and 3 through in the order they queued.
  first.reset();
  for (int i : {0, 1, 3}) waiters[static_cast<size_t>(i)].join();
  EXPECT_EQ(order, (std::vector<int>{-2, 0, 1, 3}));
}

TEST_F(CancelTest, EndedContextDoesNothing) {
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  EXPECT_EQ(st().Projects().CreateProject(c, testing::NewProject("p1", "P", "/p")).message(),
            "create project: context canceled");
  // Asked with a live context, so the answer is about the row: the refused call wrote none.
  EXPECT_EQ(st().Projects().Project(ctx_, "p1").error(), ErrNotFound);
}

TEST_F(CancelTest, ConcurrentStatusWritesKeepTheNewest) {
  Seed();
  ASSERT_TRUE(st().Sessions().CreateSession(ctx_, NewSession("s1", "w1", "agent", 0)).ok());
  constexpr int kThreads = 8, kWrites = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; i++) {
        // i * 8 + t takes each value from 0 to 319 once, and 7919 shares no factor with 320, so
        // the times are 1 to 320, each once. For i = 0, thread 0 writes time 1 and thread 1 writes
        // 7919 % 320 + 1 = 240.
        int64_t at = 1 + ((i * kThreads + t) * 7919) % (kThreads * kWrites);  // a shuffled order
        auto r = st().Sessions().SetSessionStatus(ctx_, "s1", at % 2 ? "working" : "idle", Ms(at));
        EXPECT_TRUE(r.ok()) << r.error();
      }
    });
  }
  for (auto& th : threads) th.join();
  auto s = st().Sessions().Session(ctx_, "s1");
  ASSERT_TRUE(s.ok());
  // The newest time is 320, an even one, which was written with idle; whatever write came last,
  // that pair must stand.
  EXPECT_EQ(s->StatusAt, Ms(kThreads * kWrites));
  EXPECT_EQ(s->Status, "idle");
}

TEST_F(CancelTest, NestedCallFromAVisitorFailsInsteadOfHanging) {
  TranscriptFile f;
  f.Path = "/t";
  ASSERT_TRUE(st().Transcripts().RegisterTranscript(ctx_, f).value());
  UsageResponse u;
  u.DedupeKey = "r1";
  // 5 ms lies inside the scanned range of 0 to 10 ms, so the visitor is called and the inner error
  // gets set.
  u.At = Ms(5);
  ASSERT_TRUE(st().Transcripts().CommitTranscriptRead(ctx_, "/t", 0, 0, 1, "", {u}, {}, Ms(1)).ok());
  errs::Error inner;
  errs::Error err = st().Transcripts().ScanUsageResponses(ctx_, Ms(0), Ms(10), [&](const UsageResponse&) {
    // The visitor runs on the thread that holds the connection for the scan. Waiting for a turn
    // here would be waiting for itself, so the nested call must be refused.
    inner = st().Projects().Projects(ctx_).error();
    return errs::Error();
  });
  // The refusal belongs to the inner call alone; the visitor returned no error and the scan
  // finishes.
  EXPECT_TRUE(err.ok()) << err;
  EXPECT_THAT(inner.message(), ::testing::StartsWith("list projects: store called again"));
}

}  // namespace
}  // namespace corvane::store
