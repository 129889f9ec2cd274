/*
 * Drives Runner with /bin/sh children on a live loop and checks how many run at once, what their
 * outcomes say, and how they end when cancelled, when their context ends or when the Runner is
 * destroyed. A test queues commands with Start, arms Guard and calls Run; callbacks store what
 * they saw in locals and stop the loop once the awaited ones have come, and the checks follow. The
 * loop is made before the Runner, so it outlives it.
 */
#include "core/internal/proc/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/internal/proc/test_shell.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::proc {
namespace {

using std::chrono::milliseconds;

std::unique_ptr<loop::Loop> NewLoop() {
  auto lp = loop::Loop::New();
  EXPECT_TRUE(lp.ok()) << lp.error();
  return std::move(*lp);
}

// Turns a hang into a failure: if nothing stops the loop within 60 seconds, the timer does, so Run
// returns.
void Guard(loop::Loop& lp) {
  lp.After(std::chrono::seconds(60), [&lp] {
    ADD_FAILURE() << "loop still running";
    lp.Stop();
  });
}

class RunnerTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_;
  // Refers into tmp_, so tmp_ has to be declared first.
  const std::string& dir_ = tmp_.path();
};

TEST_F(RunnerTest, ManyChildrenWithABound) {
  auto lp = NewLoop();
  constexpr int kChildren = 100;
  constexpr size_t kLimit = 8;
  Runner runner(*lp, kLimit);
  // Each child marks itself alive in a folder while it runs and reports how
  // many marks it saw: never more than the bound.
  std::vector<Outcome> outcomes(kChildren);
  int done = 0;
  size_t most_running = 0;
  for (int i = 0; i < kChildren; i++) {
    // The shell's pid, $$, names the mark, so live children never share one. set -- expands the
    // folder into arguments and $# counts them: with three marks present, 3 goes to stderr.
    Command cmd = Shell(": > " + dir_ + "/$$; echo " + std::to_string(i) + "; set -- " + dir_ +
                        "/*; echo $# >&2; sleep 0.02; rm " + dir_ + "/$$");
    runner.Start(ctx::Background(), cmd, [&, i](Outcome o) {
      outcomes[i] = std::move(o);
      most_running = std::max(most_running, runner.Running());
      // Runner gives up the place before it calls done, so the child reported here is no longer
      // counted.
      EXPECT_LE(runner.Running(), kLimit);
      if (++done == kChildren) lp->Stop();
    });
  }
  EXPECT_EQ(runner.Waiting(), static_cast<size_t>(kChildren));
  EXPECT_EQ(runner.Running(), 0u);  // nothing starts inside Start
  Guard(*lp);
  ASSERT_TRUE(lp->Run().ok());

  int most_alive = 0;
  for (int i = 0; i < kChildren; i++) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(outcomes[i].error.ok()) << outcomes[i].error;
    EXPECT_EQ(outcomes[i].out, std::to_string(i) + "\n");
    // The leading 0 keeps stoi from throwing when stderr is empty; "3\n" becomes "03\n" and reads
    // as 3.
    most_alive = std::max(most_alive, std::stoi("0" + outcomes[i].err));
  }
  EXPECT_LE(most_alive, static_cast<int>(kLimit));
  EXPECT_GE(most_alive, 2);  // they did run side by side
  EXPECT_EQ(runner.Running(), 0u);
  EXPECT_EQ(runner.Waiting(), 0u);
  // Every child was reaped.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // No child is left, not even a zombie; with one still running, waitpid would have returned 0.
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(RunnerTest, LinesAndFailures) {
  auto lp = NewLoop();
  Runner runner(*lp, 2);
  std::vector<std::string> lines;
  // No newline follows three, so it is handed over only when the stream closes.
  Command lister = Shell("printf 'one\\ntwo\\nthree'; exit 4");
  lister.by_line = true;
  lister.on_stdout = [&](std::string_view line) { lines.emplace_back(line); };
  Outcome listed, missing;
  int done = 0;
  auto count = [&] {
    if (++done == 2) lp->Stop();
  };
  runner.Start(ctx::Background(), lister, [&](Outcome o) {
    listed = std::move(o);
    count();
  });
  Command nothing;
  // Starting this fails, so its outcome comes straight from Launch, without a tracker.
  nothing.args = {"/nonexistent/program"};
  runner.Start(ctx::Background(), nothing, [&](Outcome o) {
    missing = std::move(o);
    count();
  });
  Guard(*lp);
  ASSERT_TRUE(lp->Run().ok());
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(errs::Is(listed.error, ErrExit));
  EXPECT_EQ(listed.error.message(), "exit status 4");
  EXPECT_EQ(missing.error.message(), "start /nonexistent/program: no such file or directory");
}

TEST_F(RunnerTest, ChildIgnoringTheStopSignalIsKilledAfterTheGrace) {
  auto lp = NewLoop();
  Runner runner(*lp, 4);
  struct Case {
    const char* name;
    bool by_context;
  };
  for (const Case& c : {Case{"cancelled", false}, Case{"context ended", true}}) {
    SCOPED_TRACE(c.name);
    auto [call, cancel] = ctx::WithCancel(ctx::Background());
    // sleep inherits the ignored TERM, so the whole group outlasts the stop signal. The trap is
    // set before ready is printed, and the stop is sent only on that output.
    Command cmd = Shell("trap '' TERM; echo ready; sleep 30 & wait");
    cmd.wait_delay = milliseconds(200);
    Runner::Id id = 0;
    cmd.on_stdout = [&, cancel = cancel](std::string_view) {
      // Set up: now stop it.
      if (c.by_context) {
        cancel();
      } else {
        // id is captured by reference and already set: the child starts on a later loop turn,
        // after Start has returned.
        runner.Cancel(id);
      }
    };
    Outcome out;
    loop::Time stopped_at{};
    id = runner.Start(call, cmd, [&](Outcome o) {
      out = std::move(o);
      lp->Stop();
    });
    Guard(*lp);
    stopped_at = loop::Loop::Now();
    ASSERT_TRUE(lp->Run().ok());
    // The reason for the stop wins over the signal that ended the child.
    EXPECT_TRUE(errs::Is(out.error, ctx::ErrCanceled)) << out.error;
    EXPECT_EQ(out.signal, SIGKILL);
    EXPECT_GE(loop::Loop::Now() - stopped_at, milliseconds(200));
  }
}

TEST_F(RunnerTest, WaitingChildrenEndWithoutStarting) {
  auto lp = NewLoop();
  Runner runner(*lp, 1);
  auto [call, cancel] = ctx::WithCancel(ctx::Background());
  const std::string mark = dir_ + "/started";
  std::vector<std::string> order;
  auto record = [&](std::string name) {
    return [&, name](Outcome o) {
      order.push_back(name + ": " + (o.error.ok() ? "ok" : o.error.message()));
      if (order.size() == 4) lp->Stop();
    };
  };
  Command slow = Shell("sleep 0.2");
  runner.Start(ctx::Background(), slow, record("slow"));
  Runner::Id second = runner.Start(ctx::Background(), Shell("touch " + mark), record("cancelled"));
  runner.Start(call, Shell("touch " + mark), record("context"));
  runner.Start(ctx::Background(), Shell("exit 0"), record("last"));
  // Both endings come before the loop's first turn, while all four children are still waiting.
  runner.Cancel(second);
  cancel();
  Guard(*lp);
  ASSERT_TRUE(lp->Run().ok());
  // Pump finishes the ended jobs before it fills places, so both are reported ahead of slow, which
  // was queued first; last then waits for slow's place.
  EXPECT_EQ(order, (std::vector<std::string>{"cancelled: context canceled", "context: context canceled",
                                             "slow: ok", "last: ok"}));
  EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST_F(RunnerTest, DestroyedWithChildrenRunning) {
  auto lp = NewLoop();
  std::vector<pid_t> pids;
  {
    Runner runner(*lp, 2);
    for (int i = 0; i < 4; i++) {
      // exec keeps the process id, so the pid echoed is also that of the sleep.
      Command cmd = Shell("echo $$; exec sleep 30");
      cmd.on_stdout = [&](std::string_view pid) {
        pids.push_back(std::stoi(std::string(pid)));
        if (pids.size() == 2) lp->Stop();
      };
      runner.Start(ctx::Background(), cmd, [](Outcome) { ADD_FAILURE() << "done after destruction"; });
    }
    Guard(*lp);
    ASSERT_TRUE(lp->Run().ok());
    EXPECT_EQ(runner.Running(), 2u);
    EXPECT_EQ(runner.Waiting(), 2u);
  }
  // Signal 0 only tests for existence, and a zombie would still answer it.
  for (pid_t pid : pids) EXPECT_EQ(kill(pid, 0), -1) << pid;  // killed and reaped
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
}  // namespace corvane::proc
