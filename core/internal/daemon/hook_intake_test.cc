/*
 * Tests the fallback drain at three levels: the backoff's arithmetic alone, one DrainHooks call on
 * a real file, and a HookWatcher running on a task loop. Events are written with AppendFallback,
 * and the tests look at what reached apply, what was logged and what is left in the file. The
 * watcher applies events on a worker thread, so its tests share results through a mutex or atomics
 * and wait for counts with WaitUntil.
 */
#include "core/internal/daemon/hook_intake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "core/internal/hooks/fallback.h"
#include "core/internal/loop/task_loop.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;

// Only the session and the event name vary; the time is fixed, so that events do not depend on the
// clock.
hooks::Event Ev(const std::string& session, const std::string& event) {
  hooks::Event ev;
  ev.Session = session;
  ev.Agent = "claude";
  ev.Event = event;
  ev.Time = clock::Time::FromUnixMilli(1700000000000);
  return ev;
}

// Log lines, kept for the test to read.
struct Lines {
  std::mutex mu;
  std::vector<std::string> lines;
  log::Logger Logger() {
    // The logger keeps a pointer to this object, so the Lines must outlive each logger it hands
    // out.
    return log::Logger([this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    });
  }
  std::string All() {
    std::lock_guard lock(mu);
    std::string all;
    for (const auto& l : lines) all += l;
    return all;
  }
};

TEST(FallbackBackoffTest, DoublesUpToAMinuteAndReportsChangedTexts) {
  FallbackBackoff b(1s);
  const errs::Error locked = errs::New("lock hook fallback: busy");
  // Each failure doubles the last wait, starting from the base of 1 s; after 32 s the next would
  // be 64 s and is held at 60.
  const std::vector<std::chrono::seconds> want = {2s, 4s, 8s, 16s, 32s, 60s, 60s};
  for (size_t i = 0; i < want.size(); ++i) {
    FallbackBackoff::Delay d = b.After(locked);
    EXPECT_EQ(d.wait, want[i]) << i;
    // The text stays the same, so only the first failure is reported.
    EXPECT_EQ(d.report, i == 0) << i;
  }
  // A new text is reported at once but does not restart the wait, which stays at the cap.
  FallbackBackoff::Delay other = b.After(errs::New("read hook fallback: EIO"));
  EXPECT_EQ(other.wait, 60s);
  EXPECT_TRUE(other.report);

  FallbackBackoff::Delay ok = b.After({});
  EXPECT_EQ(ok.wait, 1s);
  EXPECT_FALSE(ok.report);
  // After a success the same failure is news again, and the wait starts over.
  FallbackBackoff::Delay again = b.After(locked);
  EXPECT_EQ(again.wait, 2s);
  EXPECT_TRUE(again.report);
}

TEST(DrainHooksTest, AFailedEventIsDroppedAndCounted) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/hook-fallback.jsonl";
  for (const char* s : {"s1", "gone", "s3"}) {
    ASSERT_TRUE(hooks::AppendFallback(ctx::Background(), path, Ev(s, "Stop")).ok());
  }
  Lines log;
  std::vector<std::string> applied;
  errs::Error err = DrainHooks(ctx::Background(), path, log.Logger(), [&](const hooks::Event& ev) -> errs::Error {
    if (ev.Session == "gone") return errs::New("store: not found");
    applied.push_back(ev.Session);
    return {};
  });
  // The failure of "gone" is counted but does not become the drain's own error, nor does it keep
  // s3 from being applied.
  ASSERT_TRUE(err.ok()) << err;
  EXPECT_EQ(applied, (std::vector<std::string>{"s1", "s3"}));
  EXPECT_NE(log.All().find("hook fallback drained"), std::string::npos) << log.All();
  EXPECT_NE(log.All().find("\"applied\":2"), std::string::npos) << log.All();
  EXPECT_NE(log.All().find("\"failed\":1"), std::string::npos) << log.All();
  // The drain empties the file but leaves it in place, and the failed event is not written back
  // for another try.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(testsupport::ReadFile(path), "");
}

// The file is never created here: a missing file counts as nothing to drain, not as an error.
TEST(DrainHooksTest, NothingToDrainLogsNothing) {
  testsupport::TempDir dir;
  Lines log;
  errs::Error err = DrainHooks(ctx::Background(), dir.path() + "/hook-fallback.jsonl", log.Logger(),
                               [](const hooks::Event&) -> errs::Error { return {}; });
  EXPECT_TRUE(err.ok()) << err;
  EXPECT_EQ(log.All(), "");
}

TEST(HookWatcherTest, DrainsAtStartAndWhenTheFileGainsContent) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/hook-fallback.jsonl";
  ASSERT_TRUE(hooks::AppendFallback(ctx::Background(), path, Ev("s1", "Stop")).ok());

  auto [daemon_ctx, cancel] = ctx::WithCancel(ctx::Background());
  std::mutex mu;
  std::vector<std::string> applied;
  std::atomic<int> tracked{0};
  // Must outlive the watcher, whose destructor calls Stop and uses the loop; declared first, it is
  // destroyed last.
  auto tasks = loop::TaskLoop::Start(1);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  HookWatcher watcher({
      .Context = daemon_ctx,
      .Path = path,
      .Interval = 10ms,
      .Log = log::Logger(),
      .Apply = [&](const hooks::Event& ev) -> errs::Error {
        std::lock_guard lock(mu);
        applied.push_back(ev.Session + " " + ev.Event);
        return {};
      },
      .Track = [&]() -> std::shared_ptr<void> {
        tracked++;
        return nullptr;
      },
      .Tasks = tasks->get(),
  });
  ASSERT_TRUE(watcher.Start().ok());
  auto count = [&] {
    std::lock_guard lock(mu);
    return applied.size();
  };
  ASSERT_TRUE(testsupport::WaitUntil("the start drain", [&] { return count() == 1; }, 10s));

  // Content written later, as a hook command does, wakes it.
  ASSERT_TRUE(hooks::AppendFallback(ctx::Background(), path, Ev("s2", "PreToolUse")).ok());
  // This holds whichever way the watcher notices s2: if the write falls within the 10 ms delay,
  // the timer finds the content, otherwise the notification does.
  ASSERT_TRUE(testsupport::WaitUntil("the second drain", [&] { return count() == 2; }, 10s));
  EXPECT_EQ(applied[1], "s2 PreToolUse");
  // Track returns null, so a drain holds nothing and would call it again for each further event.
  // Two drains with one event each make 2.
  EXPECT_EQ(tracked.load(), 2);
  EXPECT_EQ(testsupport::ReadFile(path), "");

  cancel();
  watcher.Stop();
}

// Stop has to return in both orders, also when the loop it posts its cleanup to has already
// stopped. The start drain is awaited first, so that the count is known to be 1 before anything
// stops.
TEST(HookWatcherTest, StopsWhicheverOfItAndTheTaskLoopStopsFirst) {
  for (bool loop_first : {false, true}) {
    SCOPED_TRACE(loop_first ? "task loop first" : "watcher first");
    testsupport::TempDir dir;
    const std::string path = dir.path() + "/hook-fallback.jsonl";
    ASSERT_TRUE(hooks::AppendFallback(ctx::Background(), path, Ev("s1", "Stop")).ok());
    std::atomic<int> applied{0};
    auto tasks = loop::TaskLoop::Start(1);
    ASSERT_TRUE(tasks.ok()) << tasks.error();
    HookWatcher watcher({
        .Context = ctx::Background(),
        .Path = path,
        .Interval = 10ms,
        .Log = log::Logger(),
        .Apply = [&](const hooks::Event&) -> errs::Error {
          applied++;
          return {};
        },
        .Track = {},
        .Tasks = tasks->get(),
    });
    ASSERT_TRUE(watcher.Start().ok());
    ASSERT_TRUE(testsupport::WaitUntil("the start drain", [&] { return applied.load() == 1; }, 10s));
    if (loop_first) (*tasks)->Stop();
    watcher.Stop();
    (*tasks)->Stop();
    // Nothing follows the file any more.
    ASSERT_TRUE(hooks::AppendFallback(ctx::Background(), path, Ev("s2", "Stop")).ok());
    // s2 was appended after both had stopped, so the count stays at the one event of the start
    // drain.
    EXPECT_EQ(applied.load(), 1);
  }
}

}  // namespace
}  // namespace corvane::daemon
