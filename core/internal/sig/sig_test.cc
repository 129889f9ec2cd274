#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/internal/sig/signal_context.h"
#include "core/internal/sig/signal_pipe.h"
#include "core/internal/sig/sigpipe.h"

namespace corvane::sig {
namespace {

// Threads of this process, from /proc/self/task.
int Threads() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

TEST(SignalContextTest, SignalEndsTheContextInsteadOfTheProcess) {
  const int before = Threads();
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signo);
    SignalContext stop(ctx::Background(), {SIGTERM, SIGINT, SIGHUP});
    EXPECT_FALSE(stop.ctx().Done());
    kill(getpid(), signo);
    EXPECT_TRUE(stop.ctx().WaitFor(std::chrono::seconds(10)));
    EXPECT_TRUE(errs::Is(stop.ctx().Err(), ctx::ErrCanceled));
  }
  // No thread is left behind, and the handling is the default again.
  EXPECT_EQ(Threads(), before);
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(SignalContextTest, EndsWithItsParentAndWhenDestroyed) {
  auto [parent, cancel] = ctx::WithCancel(ctx::Background());
  ctx::Context kept;
  {
    SignalContext stop(parent, {SIGUSR1});
    kept = stop.ctx();
    EXPECT_FALSE(kept.Done());
  }
  EXPECT_TRUE(kept.Done());

  SignalContext stop(parent, {SIGUSR1});
  cancel();
  EXPECT_TRUE(stop.ctx().Done());
}

TEST(SigpipeTest, WriteToAClosedPipeFails) {
  struct sigaction old {};
  sigaction(SIGPIPE, nullptr, &old);
  IgnoreSigpipe();
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  EXPECT_EQ(write(p[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(p[1]);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(SignalPipeTest, SignalsArriveAsBytesUntilClosed) {
  SignalPipe signals({SIGUSR1, SIGUSR2});
  ASSERT_TRUE(signals.Open().ok());
  EXPECT_TRUE(signals.Take().empty());
  // From another thread too: the handler is the process's.
  std::thread([] { kill(getpid(), SIGUSR2); }).join();
  raise(SIGUSR1);
  std::vector<int> got = signals.Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0] + got[1], SIGUSR1 + SIGUSR2);

  SignalPipe second({SIGUSR1});
  errs::Error err = second.Open();
  EXPECT_EQ(err.message(), "signal pipe: another one is open");

  signals.Close();
  EXPECT_EQ(signals.fd(), -1);
  struct sigaction now {};
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  // Closed, the slot is free again.
  EXPECT_TRUE(second.Open().ok());
}

}  // namespace
}  // namespace corvane::sig
