// Loop: one thread's event loop over descriptors, timers and work
// posted from other threads, on epoll.
//
//   auto loop = loop::Loop::New();
//   (*loop)->Watch(fd, loop::kReadable, [&](uint32_t) { ReadSome(fd); });
//   errs::Error err = (*loop)->Run();  // until a callback calls Stop
//
// The loop has no thread of its own: Run dispatches on the thread that calls
// it, one callback at a time, each to its end. Everything belongs to that
// thread; only Post may be called from other threads. Callbacks may add,
// change and remove watches and timers, their own included, and
// must not block (nor call Run). Each turn first runs what Writers owe
// their owners, then waits and runs whatever is ready: descriptors, due
// timers and posts. Signals come as a sig::SignalPipe's descriptor.
//
// Descriptors stay their owners': the loop never closes one, and the owner
// unwatches a descriptor before closing it. Watches are level-triggered: a
// descriptor is reported again while it stays ready. A process's pidfd is an
// ordinary descriptor here (readable once the process has exited).
//
// The loop must outlive every Writer on it and every thread that may Post.
#ifndef CORVANE_LOOP_LOOP_H_
#define CORVANE_LOOP_LOOP_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/errs/result.h"
#include "core/internal/sys/fd.h"

namespace corvane::loop {

// Readiness of a descriptor, asked for and reported as a bit set. An error
// or hang-up is reported as whichever of the two is being watched, so that
// the owner's next read or write sees it.
inline constexpr uint32_t kReadable = 1;
inline constexpr uint32_t kWritable = 2;

// The loop's clock: monotonic, unaffected by changes to the wall clock.
using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

// Names a timer for Cancel; never 0, never reused by a loop.
using TimerId = uint64_t;

class Writer;

class Loop {
 public:
  // A loop with its epoll set, timer and wake-up descriptors.
  // Errors: "loop: <call>: <reason>".
  static errs::Result<std::unique_ptr<Loop>> New();

  // Drops pending posts and timers without running them.
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Runs callbacks until one calls Stop; nil then. Work that is due at that
  // moment waits for the next Run. Returns "loop: epoll_wait: <reason>" when
  // waiting itself fails.
  errs::Error Run();
  // Makes Run return once the running callback returns.
  void Stop();

  // Calls f(ready) while fd is ready for any of events (kReadable,
  // kWritable; 0 watches nothing for now). fd must not be watched already:
  // "loop: descriptor <fd> already watched"; an epoll failure gives
  // "loop: watch descriptor <fd>: <reason>" (regular files cannot be
  // watched).
  errs::Error Watch(int fd, uint32_t events, std::function<void(uint32_t ready)> f);
  // Changes what a watched fd is watched for. "loop: descriptor <fd> not
  // watched" when it is not.
  errs::Error Modify(int fd, uint32_t events);
  // Stops watching fd; nothing when it was not watched. A report for fd
  // already taken from the kernel is dropped, even if fd is reused at once.
  void Unwatch(int fd);

  // Calls f once, d from now (at once, on the next turn, when d <= 0).
  // Timers due at the same time run in the order they were made.
  TimerId After(clock::Duration d, std::function<void()> f);
  // Calls f every period, first one period from now, until cancelled. A
  // run that is late does not make the next ones come in a burst. period
  // must be positive.
  TimerId Every(clock::Duration period, std::function<void()> f);
  // Stops a timer; true when it was pending (a one-shot timer that has run
  // is no longer pending). A repeating timer may cancel itself.
  bool Cancel(TimerId id);
  // The loop's current time.
  static Time Now() { return Clock::now(); }

  // Runs f on the loop's thread, on a later turn, in the order posted. Safe
  // from any thread (not from a signal handler).
  void Post(std::function<void()> f);

 private:
  struct Entry;
  struct Timer {
    Time at;
    clock::Duration period{};  // zero: one-shot
    std::function<void()> f;
  };

  friend class Writer;

  Loop() = default;
  void Dispatch(uint64_t key, uint32_t events);
  errs::Error Sync(int fd, Entry& e);
  void Drop(int fd);
  void FireTimers();
  void ArmTimer();
  void RunPosts();
  void DeliverNotices();
  // For Writer: attaches it to fd's entry (nil w detaches), re-reads what
  // fd must be watched for, and asks for its Deliver on the next turn.
  errs::Error SetWriter(int fd, Writer* w);
  errs::Error Resync(int fd);
  void Notice(int fd);

  sys::Fd epoll_;
  sys::Fd timer_;  // timerfd, armed for the earliest timer
  sys::Fd wake_;   // eventfd, written by Post

  bool stopped_ = false;
  uint32_t next_gen_ = 1;
  std::unordered_map<int, std::shared_ptr<Entry>> entries_;

  TimerId next_timer_ = 1;
  std::unordered_map<TimerId, Timer> timers_;
  std::set<std::pair<Time, TimerId>> order_;
  Time armed_{};  // what timer_ is set to; epoch: disarmed

  std::vector<std::pair<int, uint32_t>> notices_;  // writer entries to deliver: fd, generation

  std::mutex mu_;
  std::vector<std::function<void()>> posts_;  // guarded by mu_
};

}  // namespace corvane::loop

#endif  // CORVANE_LOOP_LOOP_H_
