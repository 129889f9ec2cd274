// MemoryTrim: hands the heap's free pages back to the system a moment after
// the daemon let go of much memory at once.
//
// glibc keeps what is freed in its arenas, one for each thread that
// allocates, and gives back only the top of each: a daemon that answered a
// list of a thousand sessions, or closed hundreds of them, kept the pages
// they had used. Whoever frees much asks for a trim; the trim runs once,
// delay after the first ask since the last trim, on the timer service's
// thread, so a burst of asks costs one trim a delay at most and the calls
// that ask never wait for it.
//
//   MemoryTrim trim(timers);
//   ... answer a large list ...
//   trim.Soon();
//
// Thread-safe. The destructor cancels a trim not yet run and waits for one
// running.
#ifndef CORVANE_DAEMON_MEMORY_TRIM_H_
#define CORVANE_DAEMON_MEMORY_TRIM_H_

#include <chrono>
#include <functional>
#include <memory>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/after_func.h"
#include "core/internal/ctx/timer_service.h"

namespace corvane::daemon {

// The lists of at least this many sessions ask for a trim once answered.
inline constexpr int kTrimAfterRows = 100;

class MemoryTrim {
 public:
  // trim does the work: malloc_trim(0) unless a test gives another.
  explicit MemoryTrim(ctx::TimerService& timers, clock::Duration delay = std::chrono::seconds(1),
                      std::function<void()> trim = nullptr);
  ~MemoryTrim();
  MemoryTrim(const MemoryTrim&) = delete;
  MemoryTrim& operator=(const MemoryTrim&) = delete;

  // Asks for a trim: one runs delay from now unless one is pending.
  void Soon();

 private:
  // Shared with the timer's function, which may outlive a registration
  // let go of while it ran.
  struct State;

  ctx::TimerService& timers_;
  const clock::Duration delay_;
  const std::shared_ptr<State> state_;
  ctx::Registration timer_;  // under the state's lock
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_MEMORY_TRIM_H_
