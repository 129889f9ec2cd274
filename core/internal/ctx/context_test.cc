/*
 * Covers how contexts end, what they report afterwards and how the end travels down the tree but
 * not up. Most tests build a small tree from Background, end one node by cancel or deadline, and
 * compare Err, Cause and LiveChildren on the others. Long timeouts such as 1h stand for deadlines
 * that must not fire during a test. Only the test of finished children uses a TimerService;
 * elsewhere a deadline is noticed by the call that looks or waits.
 */
#include "core/internal/ctx/context.h"

#include "core/internal/ctx/timer_service.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

namespace corvane::ctx {
namespace {

using namespace std::chrono_literals;

// A timeout of 0 looks without waiting and -1 waits without limit. A timeout or a poll error gives
// false, as poll then does not return 1.
bool Readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

TEST(Context, BackgroundNeverEnds) {
  Context bg = Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err().ok());
  EXPECT_TRUE(Cause(bg).ok());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.WaitFor(1ms));
  EXPECT_FALSE(Context().Done());
  auto fd = bg.DoneFd();
  ASSERT_TRUE(fd.ok()) << fd.error();
  EXPECT_FALSE(Readable(*fd, 0));
}

TEST(Context, CancelEndsContextOnce) {
  auto [c, cancel] = WithCancel(Background());
  EXPECT_FALSE(c.Done());
  EXPECT_TRUE(c.Err().ok());
  EXPECT_FALSE(c.WaitFor(0s));
  cancel();
  cancel();
  EXPECT_TRUE(c.Done());
  EXPECT_EQ(c.Err(), ErrCanceled);
  EXPECT_EQ(c.Err().message(), "context canceled");
  EXPECT_EQ(Cause(c), ErrCanceled);
  EXPECT_TRUE(c.WaitFor(0s));
  c.Wait();
  CancelFunc{}();  // a default cancel function does nothing
}

TEST(Context, CancelWakesBlockedThreads) {
  auto [c, cancel] = WithCancel(Background());
  auto fd = c.DoneFd();
  ASSERT_TRUE(fd.ok()) << fd.error();
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  // Three waiters, one for each way to block: Wait, WaitFor and poll on the descriptor. None would
  // return soon by itself, so a missed wakeup shows up as a test that hangs in join.
  waiters.emplace_back([&, c = c] { c.Wait(); woken++; });
  waiters.emplace_back([&, c = c] { if (c.WaitFor(1h)) woken++; });
  waiters.emplace_back([&, fd = *fd] { if (Readable(fd, -1)) woken++; });
  std::thread([cancel = cancel] { cancel(); }).join();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 3);
  // Still readable after a waiter has seen it: the descriptor stays signalled, so any number of
  // pollers can use it.
  EXPECT_TRUE(Readable(*fd, 0));
}

TEST(Context, DoneFdOfEndedContextIsReadable) {
  auto [c, cancel] = WithCancel(Background());
  cancel();
  auto fd = c.DoneFd();
  ASSERT_TRUE(fd.ok());
  EXPECT_TRUE(Readable(*fd, 0));
  EXPECT_EQ(*c.DoneFd(), *fd);  // made once
}

TEST(Context, ParentCancelReachesGrandchildren) {
  auto [root, cancel_root] = WithCancelCause(Background());
  auto [child, cancel_child] = WithCancel(root);
  auto [grandchild, cancel_grandchild] = WithTimeout(child, 1h);
  errs::Error shutdown = errs::New("daemon: shutting down");
  // The cause is wrapped, so the check below uses errs::Is to find shutdown inside it instead of
  // comparing directly.
  cancel_root(errs::Wrap(shutdown, "stop"));
  grandchild.Wait();
  for (const Context& c : {root, child, grandchild}) {
    EXPECT_EQ(c.Err(), ErrCanceled);
    EXPECT_TRUE(errs::Is(Cause(c), shutdown));
  }
  // The handles to child are still held here, so the count drops because the contexts ended, not
  // because they were let go.
  EXPECT_EQ(root.LiveChildren(), 0u);
}

TEST(Context, ChildCancelLeavesParentAndSiblings) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [a, cancel_a] = WithCancel(parent);
  auto [b, cancel_b] = WithCancel(parent);
  EXPECT_EQ(parent.LiveChildren(), 2u);
  cancel_a();
  EXPECT_TRUE(a.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(b.Done());
  EXPECT_EQ(parent.LiveChildren(), 1u);
  cancel_parent();
  EXPECT_TRUE(b.Done());
}

TEST(Context, ChildOfEndedParentIsBornDone) {
  auto [parent, cancel] = WithCancelCause(Background());
  errs::Error why = errs::New("why");
  cancel(why);
  // The first cause wins; this later one must not replace it.
  cancel(errs::New("too late"));
  EXPECT_EQ(Cause(parent), why);
  auto [child, cancel_child] = WithTimeout(parent, 1h);
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err(), ErrCanceled);
  // A child born done takes over the parent's cause as well as its error, and it is not registered
  // with the parent.
  EXPECT_EQ(Cause(child), why);
  EXPECT_EQ(parent.LiveChildren(), 0u);
}

TEST(Context, NilCauseMeansCanceled) {
  auto [c, cancel] = WithCancelCause(Background());
  cancel(errs::Error());
  EXPECT_EQ(c.Err(), ErrCanceled);
  EXPECT_EQ(Cause(c), ErrCanceled);
}

TEST(Context, DeadlineExpires) {
  auto [c, cancel] = WithTimeout(Background(), 20ms);
  auto [child, cancel_child] = WithCancel(c);
  ASSERT_TRUE(c.Deadline().has_value());
  EXPECT_EQ(child.Deadline(), c.Deadline());
  // No timer service runs here, so Wait itself has to return at the deadline the child inherited
  // from c.
  child.Wait();
  EXPECT_EQ(c.Err(), ErrDeadlineExceeded);
  EXPECT_EQ(c.Err().message(), "context deadline exceeded");
  EXPECT_EQ(Cause(c), ErrDeadlineExceeded);
  EXPECT_EQ(child.Err(), ErrDeadlineExceeded);
  cancel();  // after the end: no effect
  EXPECT_EQ(c.Err(), ErrDeadlineExceeded);
}

TEST(Context, DeadlineInThePastEndsAtOnce) {
  // Each of these three deadlines has passed when the context is made, so Err reports it with no
  // wait in between.
  auto [a, cancel_a] = WithTimeout(Background(), -1s);
  EXPECT_EQ(a.Err(), ErrDeadlineExceeded);
  auto [b, cancel_b] = WithDeadline(Background(), clock::Now().Add(-1h));
  EXPECT_EQ(b.Err(), ErrDeadlineExceeded);
  auto [c, cancel_c] = WithDeadline(Background(), clock::Time());
  EXPECT_EQ(c.Err(), ErrDeadlineExceeded);
}

TEST(Context, EarliestDeadlineWins) {
  auto [parent, cancel] = WithTimeout(Background(), 1h);
  // Asking for 2h under a parent with 1h left changes nothing: the parent's deadline stays in
  // force.
  auto [later, cancel_later] = WithTimeout(parent, 2h);
  auto [sooner, cancel_sooner] = WithTimeout(parent, 1min);
  auto [wall, cancel_wall] = WithDeadline(parent, clock::Now().Add(10min));
  EXPECT_EQ(later.Deadline(), parent.Deadline());
  EXPECT_LT(*sooner.Deadline(), *parent.Deadline());
  EXPECT_LT(*wall.Deadline(), *parent.Deadline());
  // The wall-clock deadline lands between the others: 1 minute, then 10 minutes, then the parent's
  // hour.
  EXPECT_GT(*wall.Deadline(), *sooner.Deadline());
  // The longest duration must be capped at the clock's maximum; if the sum wrapped into the past,
  // the context would be born done.
  auto [far, cancel_far] = WithTimeout(Background(), clock::Duration::max());
  EXPECT_FALSE(far.Done());
}

TEST(Context, WithoutCancelOutlivesParent) {
  auto [parent, cancel] = WithTimeout(Background(), 1h);
  Context detached = WithoutCancel(parent);
  cancel();
  EXPECT_FALSE(detached.Done());
  EXPECT_TRUE(detached.Err().ok());
  EXPECT_FALSE(detached.Deadline().has_value());
  // A detached context is still usable as a parent: its child can be cancelled without ending it.
  auto [child, cancel_child] = WithCancel(detached);
  cancel_child();
  EXPECT_EQ(child.Err(), ErrCanceled);
  EXPECT_FALSE(detached.Done());
}

TEST(Context, FinishedChildrenDoNotAccumulate) {
  TimerService timers;
  ASSERT_TRUE(timers.Start().ok());
  Context base = WithTimerService(Background(), timers);
  auto [root, cancel_root] = WithCancel(base);
  // First way to finish: cancelled while the handles still exist.
  for (int i = 0; i < 1000; i++) {
    auto [call, cancel] = WithTimeout(root, 1h);
    cancel();
  }
  for (int i = 0; i < 1000; i++) {
    // Never cancelled, only let go.
    auto [call, cancel] = WithTimeout(root, 1h);
    // Gives call a child of its own, so letting go must work for a small chain too. Both levels
    // lose their last handles at the end of each pass.
    auto [inner, cancel_inner] = WithCancel(call);
  }
  // Neither the 1000 cancelled nor the 1000 dropped children may leave an entry in the parent or
  // in the timer service.
  EXPECT_EQ(root.LiveChildren(), 0u);
  EXPECT_EQ(timers.Pending(), 0u);

  auto [kept, cancel_kept] = WithTimeout(root, 1h);
  auto [inherits, cancel_inherits] = WithCancel(kept);
  // Only kept counts for root, since inherits is registered with kept.
  EXPECT_EQ(root.LiveChildren(), 1u);
  EXPECT_EQ(timers.Pending(), 1u);  // the child's deadline is its parent's entry
  cancel_kept();
  EXPECT_EQ(timers.Pending(), 0u);
}

TEST(Context, DeadlineWithoutTimersIsSeenByLookingAndByDoneFd) {
  auto [c, cancel] = WithTimeout(Background(), 30ms);
  auto [child, cancel_child] = WithCancel(c);
  // The descriptor comes from the child, which has no deadline of its own, so it must follow the
  // one inherited from c.
  int fd = *child.DoneFd();
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  EXPECT_FALSE(child.Done());
  // The 5 seconds are only an upper bound; poll returns once the 30 ms deadline makes the
  // descriptor readable.
  EXPECT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err(), ErrDeadlineExceeded);
  EXPECT_EQ(Cause(c), ErrDeadlineExceeded);
  cancel();  // after the deadline: the error stays
  EXPECT_EQ(c.Err(), ErrDeadlineExceeded);
}

TEST(Context, ConcurrentChildrenAndCancel) {
  auto [root, cancel_root] = WithCancel(Background());
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // One list per thread, so each thread appends to its own vector without a lock.
  std::vector<std::vector<Context>> made(4);
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t, root = root] {
      for (int i = 0; i < 200; i++) {
        // Odd passes make a plain child and even ones a child with a deadline; every third also
        // cancels itself, so children leave on their own while root is being ended.
        auto [c, cancel] = i % 2 ? WithCancel(root) : WithTimeout(root, 1h);
        if (i % 3 == 0) cancel();
        // Keeping the handle stops the context from being dropped, so its end can be checked after
        // the race.
        made[t].push_back(c);
      }
    });
  }
  threads.emplace_back([cancel = cancel_root] { cancel(); });
  threads.emplace_back([&, root = root] {
    while (!stop) (void)root.LiveChildren();
  });
  // Joins the four makers and the canceller but leaves out the last thread, which loops until stop
  // is set; joining it here would hang.
  for (size_t i = 0; i + 1 < threads.size(); i++) threads[i].join();
  stop = true;
  threads.back().join();
  for (const auto& list : made) {
    // Holds whether a child was made before root ended, and was reached by the cancel, or after,
    // and was born done.
    for (const Context& c : list) EXPECT_TRUE(c.Done());
  }
  EXPECT_EQ(root.LiveChildren(), 0u);
}

TEST(Context, ConcurrentCancelsAgreeOnCause) {
  auto [c, cancel] = WithCancelCause(Background());
  std::vector<errs::Error> causes;
  // All eight errors have the same text, so a single match below also requires that == tells apart
  // errors made separately.
  for (int i = 0; i < 8; i++) causes.push_back(errs::New("cause"));
  std::vector<std::thread> threads;
  for (const auto& cause : causes) {
    threads.emplace_back([cancel = cancel, cause] { cancel(cause); });
  }
  for (auto& t : threads) t.join();
  int matches = 0;
  for (const auto& cause : causes) matches += Cause(c) == cause;
  // Exactly one: 0 would mean the winning cause was lost.
  EXPECT_EQ(matches, 1);
}

}  // namespace
}  // namespace corvane::ctx
