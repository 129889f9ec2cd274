// The shared deadline timer: one thread, started on first use, that ends
// contexts when their deadlines pass. Internal to this package.
//
// Deadlines sit in an ordered map rather than a heap, so a context that ends
// early takes its entry out at once instead of leaving it until it is due.
#ifndef CORVANE_CTX_TIMER_H_
#define CORVANE_CTX_TIMER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace corvane::ctx::detail {

class State;

// Orders entries by time; the sequence number keeps equal times apart.
using TimerKey = std::pair<std::chrono::steady_clock::time_point, uint64_t>;

// Schedules state to end with ErrDeadlineExceeded at when. The timer holds
// the state weakly: a state that goes away simply never fires.
TimerKey AddDeadline(std::weak_ptr<State> state, std::chrono::steady_clock::time_point when);

// Drops a scheduled deadline; nothing happens if it has fired already.
void RemoveDeadline(const TimerKey& key);

size_t PendingDeadlineCount();

}  // namespace corvane::ctx::detail

#endif  // CORVANE_CTX_TIMER_H_
