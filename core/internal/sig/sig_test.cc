#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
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

  signals.Close();
  EXPECT_EQ(signals.fd(), -1);
  struct sigaction now {};
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// A session host's SIGCHLD pipe beside its program's stop pipe, or two hosts
// in one test process: each open pipe sees its own signals, and the handling
// comes back only when the last pipe of a signal is closed.
TEST(SignalPipeTest, PipesOpenAtOnceEachTakeTheirSignals) {
  SignalPipe both({SIGUSR1, SIGUSR2});
  SignalPipe one({SIGUSR1});
  ASSERT_TRUE(both.Open().ok());
  ASSERT_TRUE(one.Open().ok());
  raise(SIGUSR1);
  raise(SIGUSR2);
  std::vector<int> got = both.Take();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{SIGUSR1, SIGUSR2}));
  EXPECT_EQ(one.Take(), std::vector<int>{SIGUSR1});

  both.Close();
  struct sigaction now {};
  sigaction(SIGUSR2, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_DFL);  // one still takes it
  raise(SIGUSR1);
  EXPECT_EQ(one.Take(), std::vector<int>{SIGUSR1});
  one.Close();
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);

  // The slots are free again once closed.
  std::vector<std::unique_ptr<SignalPipe>> many;
  errs::Error err;
  for (int i = 0; i < 9 && !err; i++) {
    many.push_back(std::make_unique<SignalPipe>(std::initializer_list<int>{SIGUSR1}));
    err = many.back()->Open();
  }
  EXPECT_EQ(err.message(), "signal pipe: too many open");
  many.clear();
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  EXPECT_TRUE(SignalPipe({SIGUSR1}).Open().ok());
}

}  // namespace
}  // namespace corvane::sig
