// The deadline queue behind a TimerService. Internal to this package.
//
// Deadlines sit in an ordered map rather than a heap, so a context that ends
// early takes its entry out at once instead of leaving it until it is due.
// Contexts hold the core (not the service), so a deadline can be removed
// after the service has stopped.
#ifndef CORVANE_CTX_TIMER_H_
#define CORVANE_CTX_TIMER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace corvane::ctx::detail {

class State;

// Orders entries by time; the sequence number keeps equal times apart.
using TimerKey = std::pair<std::chrono::steady_clock::time_point, uint64_t>;

class TimerCore {
 public:
  // Schedules state to end with ErrDeadlineExceeded at when. The state is
  // held weakly: a state that goes away simply never fires.
  TimerKey Add(std::weak_ptr<State> state, std::chrono::steady_clock::time_point when);
  // Drops a scheduled deadline; nothing happens if it has fired already.
  void Remove(const TimerKey& key);
  size_t Pending();

  // The service thread's loop; returns once Quit is called.
  void Run();
  void Quit();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<TimerKey, std::weak_ptr<State>> queue_;
  uint64_t next_seq_ = 0;
  bool quit_ = false;
};

}  // namespace corvane::ctx::detail

#endif  // CORVANE_CTX_TIMER_H_
