/*
 * Runs the loop against real pipes, socket pairs, threads and a child process. The tests share one
 * pattern: set up watches, timers or posts, call Run, let a callback call Stop, then compare what
 * was recorded. Callbacks capture locals by reference, which holds because they run inside Run on
 * the test's own thread. Where a test must show that something does not happen again, it stops
 * through a short timer, so that a surplus call has time to appear.
 */
#include "core/internal/loop/loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/internal/loop/test_loop.h"

namespace corvane::loop {
namespace {

using std::chrono::milliseconds;

struct Pipe {
  Pipe() {
    int p[2];
    EXPECT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    r.reset(p[0]);
    w.reset(p[1]);
  }
  sys::Fd r, w;
};

TEST(LoopTest, ReadsAPipeUntilItsEnd) {
  auto lp = NewLoop();
  Pipe p;
  std::string got;
  ASSERT_TRUE(lp->Watch(p.r.get(), kReadable, [&](uint32_t ready) {
                  EXPECT_EQ(ready, kReadable);
                  char buf[4];
                  // The 11 bytes arrive as 4, 4 and 3 over three calls; the fourth read returns 0,
                  // as the write end is closed, and ends the test.
                  ssize_t n = read(p.r.get(), buf, sizeof buf);
                  if (n > 0) {
                    got.append(buf, static_cast<size_t>(n));
                    return;
                  }
                  lp->Unwatch(p.r.get());  // from inside its own callback
                  lp->Stop();
                }).ok());
  EXPECT_EQ(lp->Watch(p.r.get(), kReadable, [](uint32_t) {}).message(),
            "loop: descriptor " + std::to_string(p.r.get()) + " already watched");
  ASSERT_EQ(write(p.w.get(), "hello, loop", 11), 11);
  p.w.reset();
  Guard(*lp);
  ASSERT_TRUE(lp->Run().ok());
  EXPECT_EQ(got, "hello, loop");  // level-triggered: read in pieces of 4
}

TEST(LoopTest, WatchForWritingAndModify) {
  auto lp = NewLoop();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
  sys::Fd a(sv[0]), b(sv[1]);
  int writable = 0, readable = 0;
  ASSERT_TRUE(lp->Watch(a.get(), kWritable, [&](uint32_t ready) {
                  EXPECT_EQ(ready, kWritable);
                  ++writable;
                  ASSERT_EQ(write(a.get(), "x", 1), 1);
                  // The socket stays writable, so without this pause the callback would run again
                  // on the next turns and writable would pass 1.
                  EXPECT_TRUE(lp->Modify(a.get(), 0).ok());  // paused
                }).ok());
  ASSERT_TRUE(lp->Watch(b.get(), kReadable, [&](uint32_t) {
                  char c;
                  ASSERT_EQ(read(b.get(), &c, 1), 1);
                  ++readable;
                  // Keeps the loop turning for a while, so that an unwanted second call would show
                  // in the counts.
                  lp->After(milliseconds(20), [&] { lp->Stop(); });
                }).ok());
  EXPECT_FALSE(lp->Modify(12345, kReadable).ok());
  Guard(*lp);
  ASSERT_TRUE(lp->Run().ok());
  EXPECT_EQ(writable, 1);
  EXPECT_EQ(readable, 1);
  lp->Unwatch(a.get());
  lp->Unwatch(b.get());
}

TEST(LoopTest, HangupOfAPeerIsReportedAsReadable) {
  auto lp = NewLoop();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
  sys::Fd a(sv[0]), b(sv[1]);
  ASSERT_TRUE(lp->Watch(a.get(), kReadable, [&](uint32_t ready) {
                  EXPECT_EQ(ready, kReadable);
                  char c;
                  EXPECT_EQ(read(a.get(), &c, 1), 0);
                  lp->Unwatch(a.get());
                  lp->Stop();
                }).ok());
  // Closed before Run, so the hang-up is already there at the first wait.
  b.reset();
  Guard(*lp);
  ASSERT_TRUE(lp->Run().ok());
}

TEST(LoopTest, AReportForAReusedDescriptorIsDropped) {
  // Two ready descriptors: the first callback closes the second and opens a
  // new descriptor under the same number, which is not ready.
  auto lp = NewLoop();
  Pipe p1, p2;
  ASSERT_EQ(write(p1.w.get(), "x", 1), 1);
  ASSERT_EQ(write(p2.w.get(), "x", 1), 1);
  int calls = 0;
  int reused = -1;
  sys::Fd quiet;  // the write end of the new pipe: open, so it is not readable
  // Both watches get the same callback with the pipes swapped, since the order in which epoll
  // reports them is not fixed: whichever runs first replaces the other's descriptor.
  auto first = [&](Pipe& self, Pipe& other) {
    return [&](uint32_t) {
      ++calls;
      lp->Unwatch(self.r.get());
      const int number = other.r.get();
      lp->Unwatch(number);
      other.r.reset();
      int p[2];
      ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
      quiet.reset(p[1]);
      // The new pipe usually gets the number just freed; if not, dup3 moves its read end there so
      // that the reuse is certain.
      if (p[0] != number) {
        ASSERT_EQ(dup3(p[0], number, O_CLOEXEC), number);
        close(p[0]);
      }
      reused = number;
      other.r.reset(number);
      // The old report for this number is already in the batch Run is walking; its key has the
      // earlier generation, so Dispatch must drop it.
      ASSERT_TRUE(lp->Watch(number, kReadable, [&](uint32_t) { ADD_FAILURE() << "stale report"; }).ok());
      lp->After(milliseconds(20), [&] { lp->Stop(); });
    };
  };
  ASSERT_TRUE(lp->Watch(p1.r.get(), kReadable, first(p1, p2)).ok());
  ASSERT_TRUE(lp->Watch(p2.r.get(), kReadable, first(p2, p1)).ok());
  Guard(*lp);
  ASSERT_TRUE(lp->Run().ok());
  EXPECT_EQ(calls, 1);
  lp->Unwatch(reused);
}

TEST(LoopTest, TimersRunInTheirOrder) {
  auto lp = NewLoop();
  const Time start = Loop::Now();
  std::string order;
  // Wide gaps: a loaded machine can stall between two After calls, and the
  // order must not hang on that.
  lp->After(milliseconds(600), [&] { order += "c"; });
  lp->After(milliseconds(200), [&] { order += "a"; });
  TimerId never = lp->After(milliseconds(300), [&] { order += "x"; });
  lp->After(milliseconds(400), [&] { order += "b"; });
  lp->After(milliseconds(0), [&] { order += "0"; });
  lp->After(milliseconds(-5), [&] { order += "1"; });  // same as now: in order made
  // The inner timer is due at once but made while timers are firing, so it misses the current
  // list: "|" is added before "e".
  lp->After(milliseconds(800), [&] {
    order += "d";
    lp->After(milliseconds(0), [&] {  // made by a timer: a later turn
      order += "e";
      lp->Stop();
    });
    order += "|";
  });
  // The first Cancel removes the timer and returns true; the second finds nothing.
  EXPECT_TRUE(lp->Cancel(never));
  EXPECT_FALSE(lp->Cancel(never));
  Guard(*lp);
  ASSERT_TRUE(lp->Run().ok());
  EXPECT_EQ(order, "01abcd|e");
  EXPECT_GE(Loop::Now() - start, milliseconds(800));
}

TEST(LoopTest, RepeatingTimerCancelsItself) {
  auto lp = NewLoop();
  int ticks = 0;
  TimerId id = 0;
  // id is captured by reference because its value is known only after Every returns.
  id = lp->Every(milliseconds(2), [&] {
    if (++ticks == 5) {
      // A repeating timer is still pending while its function runs, so Cancel returns true here.
      EXPECT_TRUE(lp->Cancel(id));
      lp->After(milliseconds(20), [&] { lp->Stop(); });
    }
  });
  Guard(*lp);
  ASSERT_TRUE(lp->Run().ok());
  EXPECT_EQ(ticks, 5);
}

TEST(LoopTest, PostFromOtherThreads) {
  auto lp = NewLoop();
  constexpr int kThreads = 4, kEach = 500;
  int count = 0;  // touched only on the loop's thread
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      // Posts made before Run starts are kept and wake its first wait. The count needs no lock,
      // and the last of the 4 * 500 = 2000 posts stops the loop.
      for (int i = 0; i < kEach; i++) lp->Post([&] {
          if (++count == kThreads * kEach) lp->Stop();
        });
    });
  }
  Guard(*lp);
  ASSERT_TRUE(lp->Run().ok());
  // Joined before lp goes away, as a thread may still be inside its last Post.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(count, kThreads * kEach);
}

TEST(LoopTest, StopLeavesTheRestForTheNextRun) {
  auto lp = NewLoop();
  std::string order;
  lp->Post([&] {
    order += "a";
    lp->Stop();
  });
  lp->Post([&] {
    order += "b";
    lp->Stop();
  });
  // Both posts are taken in one batch; the first stops the loop, so the second is put back and
  // runs in the second Run.
  ASSERT_TRUE(lp->Run().ok());
  EXPECT_EQ(order, "a");
  ASSERT_TRUE(lp->Run().ok());
  EXPECT_EQ(order, "ab");
}

TEST(LoopTest, PidfdReportsTheExit) {
  auto lp = NewLoop();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // _exit leaves at once, without running the exit handlers copied from the test process.
  if (pid == 0) _exit(7);
  sys::Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  ASSERT_TRUE(pidfd);
  int status = -1;
  ASSERT_TRUE(lp->Watch(pidfd.get(), kReadable, [&](uint32_t) {
                  lp->Unwatch(pidfd.get());
                  // WNOHANG proves the point: it returns pid only if the child has already exited
                  // when the pidfd is reported.
                  EXPECT_EQ(waitpid(pid, &status, WNOHANG), pid);
                  lp->Stop();
                }).ok());
  Guard(*lp);
  ASSERT_TRUE(lp->Run().ok());
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
}  // namespace corvane::loop
