// DoctorChildren: the programs orvik doctor waits on (git, the login shell,
// systemctl), run as children on one loop in the doctor's own thread.
//
//   DoctorChildren children;
//   auto git = children.Start(ctx, GitVersionCommand(), kGitLimit, [&](proc::Outcome o) { ... });
//   ... blocking calls to the daemon ...
//   children.Wait(git);  // its done has run
//   children.Follow();   // every done has run
//
// Each child starts at once and runs while the caller does other work; its
// output waits in the pipe until Wait or Follow runs the loop. A child's
// time limit counts from the first wait for it, so that one that ended
// while the caller was busy is never taken for one that ran out of time;
// the caller still ends within the sum of its own waits and the limits.
#ifndef CORVANE_CLI_DOCTOR_CHILDREN_H_
#define CORVANE_CLI_DOCTOR_CHILDREN_H_

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"
#include "core/internal/loop/loop.h"
#include "core/internal/proc/child.h"
#include "core/internal/proc/runner.h"

namespace corvane::cli {

class DoctorChildren {
 public:
  // Names a started child for Wait.
  using Id = size_t;

  // Without a loop (no descriptors left) every child ends at its Start with
  // the loop's error.
  DoctorChildren();
  // Kills and reaps the children still running; their done is not called.
  ~DoctorChildren();
  DoctorChildren(const DoctorChildren&) = delete;
  DoctorChildren& operator=(const DoctorChildren&) = delete;

  // Starts cmd under ctx. done gets its outcome on this thread, in Start
  // or at the latest in the wait for it; a child still running limit after
  // the first wait for it began is stopped (as a Runner stops one) and
  // ends with ctx::ErrDeadlineExceeded.
  Id Start(const ctx::Context& ctx, proc::Command cmd, clock::Duration limit,
           std::function<void(proc::Outcome)> done);

  // Runs the loop until child id is done; the others run on meanwhile.
  void Wait(Id id);
  // Runs the loop until every child started is done.
  void Follow();

 private:
  struct Lane;

  size_t Pending() const;
  // Whether target is done; every child when target is null.
  bool Done(const Lane* target) const;
  void RunUntil(Lane* target);
  void Turn();

  errs::Error broken_;
  std::unique_ptr<loop::Loop> loop_;
  std::optional<proc::Runner> runner_;  // goes before the loop
  std::vector<std::unique_ptr<Lane>> lanes_;
  bool following_ = false;
  Lane* target_ = nullptr;  // what the running wait is for; null: all
};

}  // namespace corvane::cli

#endif  // CORVANE_CLI_DOCTOR_CHILDREN_H_
