// Runner: runs many children from one loop::Loop, at most a given number
// at once; starts beyond that wait, in order, for a free place.
//
//   proc::Runner git(loop, 8);
//   git.Start(ctx, cmd, [](proc::Outcome out) { ... });
//
// Each child is followed as Child::Wait follows one (the same Command
// fields, the same Outcome and error texts), without blocking: its output
// functions and its done run on the loop's thread, done once, after the
// child has been reaped. When the context of a running child ends, or it is
// cancelled, its group gets the stop signal and, wait_delay later, SIGKILL;
// one still waiting never starts and is done with the context's error (or
// ctx::ErrCanceled).
//
// Everything here belongs to the loop's thread; done may call Start and
// Cancel but must not destroy the Runner. The loop must outlive it.
#ifndef CORVANE_PROC_RUNNER_H_
#define CORVANE_PROC_RUNNER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/loop/loop.h"
#include "core/internal/proc/child.h"

namespace corvane::proc {

class Runner {
 public:
  // Names a started child for Cancel; never reused by a Runner.
  using Id = uint64_t;

  // limit: children alive at once; 0 counts as 1.
  Runner(loop::Loop& loop, size_t limit);
  // Kills and reaps the children still running; waiting ones never start.
  // No done is called.
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Queues cmd; it starts on a later turn of the loop, once fewer than
  // limit children run. A start failure comes to done as in Run.
  Id Start(const ctx::Context& ctx, Command cmd, std::function<void(Outcome)> done);
  // Ends one child as its context ending would, with ctx::ErrCanceled.
  // Nothing for one that is done.
  void Cancel(Id id);

  // Children started and not yet reaped.
  size_t Running() const { return running_; }
  // Children waiting for a place.
  size_t Waiting() const { return waiting_.size(); }

 private:
  struct Job;

  void Schedule();
  void Pump();
  void Launch(Id id);
  void WatchContext(Job& job);
  void UnwatchContext(Job& job);
  void ContextEnded(Id id);
  void Finish(Id id, Outcome outcome);

  loop::Loop& loop_;
  size_t limit_;
  Id next_id_ = 1;
  size_t running_ = 0;
  std::map<Id, std::unique_ptr<Job>> jobs_;  // waiting and running
  std::deque<Id> waiting_;
  std::unordered_map<int, std::vector<Id>> contexts_;  // a context's done descriptor: its jobs
  std::vector<std::unique_ptr<Job>> finished_;         // freed on the next turn
  loop::TimerId pump_ = 0;
};

}  // namespace corvane::proc

#endif  // CORVANE_PROC_RUNNER_H_
