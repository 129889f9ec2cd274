/*
 * Tests the fallback queue against real files in temporary folders. Expected contents are built
 * with the same EncodeEvent that the code under test uses, so the checks compare whole files byte
 * for byte and do not pin the JSON form itself. Most drains record what reached apply, then look
 * at what is left in the file. Cancelled contexts and a second open descriptor stand in for a
 * stopping daemon and a competing process.
 */
#include "core/internal/hooks/fallback.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/sys/fd.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::hooks {
namespace {

using std::chrono::milliseconds;

Event Ev(std::string session, std::string event = "Stop") {
  Event ev;
  ev.Session = std::move(session);
  ev.Agent = "claude";
  ev.Event = std::move(event);
  // A fixed time makes equal arguments encode to equal bytes, which the whole-file comparisons
  // rely on.
  ev.Time = *clock::ParseRFC3339("2026-12-17T05:00:00Z");
  return ev;
}

std::string Line(const Event& ev) { return EncodeEvent(ev) + "\n"; }

std::vector<std::string> Sessions(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& ev : events) out.push_back(ev.Session);
  return out;
}

// Records each event and reports success. The tests pass it through std::ref because std::function
// copies its target, and seen would otherwise fill up in the copy.
struct Collect {
  std::vector<Event> seen;
  errs::Error operator()(const Event& ev) {
    seen.push_back(ev);
    return {};
  }
};

TEST(FallbackTest, AppendWritesOneLineWithoutMessageMode0600) {
  testsupport::TempDir dir;
  std::string path = dir / "hook-fallback.jsonl";
  Event ev = Ev("s1");
  ev.Message = "secret text";
  ASSERT_TRUE(AppendFallback(ctx::Background(), path, ev).ok());
  ASSERT_TRUE(AppendFallback(ctx::Background(), path, Ev("s2")).ok());
  EXPECT_EQ(testsupport::FileMode(path), 0600u);
  std::string content = testsupport::ReadFile(path);
  // The expected line for s1 is built from an event with no message, so equality shows that the
  // message was left out and that the second append did not overwrite the first.
  EXPECT_EQ(content, Line(Ev("s1")) + Line(Ev("s2")));
  EXPECT_EQ(content.find("secret"), std::string::npos);

  // O_CREAT makes the file but not its folder, so the open fails.
  EXPECT_FALSE(AppendFallback(ctx::Background(), dir / "missing/f.jsonl", ev).ok());
}

TEST(FallbackTest, DrainMissingFileCreatesNothing) {
  testsupport::TempDir dir;
  std::string path = dir / "hook-fallback.jsonl";
  Collect apply;
  DrainResult r = DrainFallback(ctx::Background(), path, std::ref(apply));
  EXPECT_EQ(r.applied, 0);
  EXPECT_TRUE(r.error.ok());
  // A drain opens without O_CREAT, so looking at an absent queue leaves no file behind.
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
}

TEST(FallbackTest, DrainSkipsJunkAndEmptiesWithoutRemoving) {
  struct Case {
    std::string name, content;
    std::vector<std::string> applied;
  };
  std::string max_line = Line(Ev("big"));
  // Pad the session so the line, line feed included, is exactly 1 MiB.
  Event big = Ev(std::string(1048576 - max_line.size() + 3, 'b'));
  ASSERT_EQ(Line(big).size(), 1048576u);
  Event over = Ev(std::string(big.Session.size() + 1, 'o'));
  // The junk case holds an empty line, text that is not JSON and an object whose agent has the
  // wrong type, around one good event. The over-long case also shows that reading picks up again
  // at the next line.
  const Case cases[] = {
      {"junk", "\n" + std::string("not json\n") + Line(Ev("good")) + "{\"agent\":1}\n", {"good"}},
      {"no final line feed", Line(Ev("a")) + EncodeEvent(Ev("b")), {"a", "b"}},
      {"max line", Line(big) + Line(Ev("after")), {big.Session, "after"}},
      {"over-long line", Line(over) + Line(Ev("after")), {"after"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    std::string path = dir.Write("hook-fallback.jsonl", c.content);
    Collect apply;
    DrainResult r = DrainFallback(ctx::Background(), path, std::ref(apply));
    EXPECT_TRUE(r.error.ok()) << r.error;
    EXPECT_EQ(r.applied, static_cast<int>(c.applied.size()));
    EXPECT_EQ(Sessions(apply.seen), c.applied);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(testsupport::ReadFile(path), "");
  }
}

TEST(FallbackTest, FailedApplyWhileLiveDropsTheEvent) {
  testsupport::TempDir dir;
  std::string path = dir.Write("f.jsonl", Line(Ev("a")) + Line(Ev("b")) + Line(Ev("c")));
  std::vector<std::string> tried;
  DrainResult r = DrainFallback(ctx::Background(), path, [&](const Event& ev) -> errs::Error {
    tried.push_back(ev.Session);
    // Only b fails, and the context stays live. The drain goes on to c, counts 2 and does not put
    // b back.
    return ev.Session == "b" ? errs::New("no such session") : errs::Error();
  });
  EXPECT_TRUE(r.error.ok());
  EXPECT_EQ(r.applied, 2);
  EXPECT_EQ(tried, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(testsupport::ReadFile(path), "");
}

TEST(FallbackTest, StopMidDrainPutsBackAheadOfNewLines) {
  testsupport::TempDir dir;
  std::string path = dir / "f.jsonl";
  for (const char* s : {"1", "2", "3", "4", "5"}) ASSERT_TRUE(AppendFallback(ctx::Background(), path, Ev(s)).ok());
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  int calls = 0;
  DrainResult r = DrainFallback(c, path, [&](const Event& ev) -> errs::Error {
    calls++;
    // Appending from inside apply works only because the drain gave up its lock before the first
    // call; otherwise this append would wait without end on a background context.
    if (calls == 2) {
      // A hook appends while the daemon drains, then the daemon stops.
      EXPECT_TRUE(AppendFallback(ctx::Background(), path, Ev("new")).ok());
      cancel();
    }
    (void)ev;
    return {};
  });
  // The second call cancels but succeeds, so event 2 counts. The check before event 3 then stops
  // the drain, and 3, 4 and 5 go back ahead of the new line.
  EXPECT_EQ(r.applied, 2);
  EXPECT_TRUE(errs::Is(r.error, ctx::ErrCanceled)) << r.error;
  EXPECT_EQ(testsupport::ReadFile(path), Line(Ev("3")) + Line(Ev("4")) + Line(Ev("5")) + Line(Ev("new")));

  // A failure seen once the context ended puts that event back too.
  auto [c2, cancel2] = ctx::WithCancel(ctx::Background());
  // The file now holds 3, 4, 5 and new. Event 3 is applied, 4 fails after the cancel, and so 4
  // goes back with those behind it.
  r = DrainFallback(c2, path, [&](const Event& ev) -> errs::Error {
    if (ev.Session == "4") {
      cancel2();
      return errs::New("stopping");
    }
    return {};
  });
  EXPECT_EQ(r.applied, 1);
  EXPECT_TRUE(errs::Is(r.error, ctx::ErrCanceled));
  EXPECT_EQ(testsupport::ReadFile(path), Line(Ev("4")) + Line(Ev("5")) + Line(Ev("new")));
}

TEST(FallbackTest, LockHeldElsewhere) {
  testsupport::TempDir dir;
  std::string path = dir / "f.jsonl";
  ASSERT_TRUE(AppendFallback(ctx::Background(), path, Ev("a")).ok());
  // flock locks belong to the open file, so a second open contends like
  // another process would.
  sys::Fd holder(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);

  // The deadline runs from the context's making, so the clock starts first.
  auto start = std::chrono::steady_clock::now();
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), milliseconds(50));
  errs::Error err = AppendFallback(c, path, Ev("b"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(50));
  EXPECT_EQ(err.message(), "lock hook fallback: context deadline exceeded");
  EXPECT_TRUE(errs::Is(err, ctx::ErrDeadlineExceeded));

  auto [d, cancel_d] = ctx::WithTimeout(ctx::Background(), milliseconds(50));
  DrainResult r = DrainFallback(d, path, [](const Event&) { return errs::Error(); });
  EXPECT_EQ(r.applied, 0);
  EXPECT_TRUE(errs::Is(r.error, ctx::ErrDeadlineExceeded));
  // The drain gave up before reading, so the queue is untouched, and the append of b that timed
  // out wrote nothing.
  EXPECT_EQ(testsupport::ReadFile(path), Line(Ev("a")));

  // Freed while an append waits: the next attempt takes it.
  auto [e, cancel_e] = ctx::WithTimeout(ctx::Background(), std::chrono::seconds(10));
  errs::Error late;
  {
    std::thread t([&] { late = AppendFallback(e, path, Ev("b")); });
    // Gives the thread time to find the lock held. Should it start later, the append still
    // succeeds, so the result does not hang on the timing.
    std::this_thread::sleep_for(milliseconds(20));
    // Closing the descriptor frees the lock, and the waiting append finds it at its next poll,
    // well within its ten seconds.
    holder.reset();
    // The join must come before late is read, since the thread writes it.
    t.join();
  }
  EXPECT_TRUE(late.ok()) << late;
  EXPECT_EQ(testsupport::ReadFile(path), Line(Ev("a")) + Line(Ev("b")));
}

}  // namespace
}  // namespace corvane::hooks
