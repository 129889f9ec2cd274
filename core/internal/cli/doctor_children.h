// DoctorChildren: the programs orvik doctor waits on (git, the login shell,
// systemctl), run as children on one loop in the doctor's own thread.
//
//   DoctorChildren children;
//   children.Start(ctx, GitVersionCommand(), kGitLimit, [&](proc::Outcome o) { git = GitCheck(o); });
//   ... blocking calls to the daemon ...
//   children.Follow();  // every done has run
//
// Each child starts at once and runs while the caller does other work; its
// output waits in the pipe until Follow runs the loop. A child's time limit
// counts from Follow, so that one that ended while the caller was busy is
// never taken for one that ran out of time; the caller still ends within
// the sum of its own waits and the limits.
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
  // Without a loop (no descriptors left) every child ends at its Start with
  // the loop's error.
  DoctorChildren();
  // Kills and reaps the children still running; their done is not called.
  ~DoctorChildren();
  DoctorChildren(const DoctorChildren&) = delete;
  DoctorChildren& operator=(const DoctorChildren&) = delete;

  // Starts cmd under ctx. done gets its outcome on this thread, in Start
  // or at the latest in Follow; a child still running limit after Follow
  // began is stopped (as a Runner stops one) and ends with
  // ctx::ErrDeadlineExceeded.
  void Start(const ctx::Context& ctx, proc::Command cmd, clock::Duration limit,
             std::function<void(proc::Outcome)> done);

  // Runs the loop until every child started is done.
  void Follow();

 private:
  struct Lane;

  size_t Pending() const;
  void Turn();

  errs::Error broken_;
  std::unique_ptr<loop::Loop> loop_;
  std::optional<proc::Runner> runner_;  // goes before the loop
  std::vector<std::unique_ptr<Lane>> lanes_;
  bool following_ = false;
};

}  // namespace corvane::cli

#endif  // CORVANE_CLI_DOCTOR_CHILDREN_H_
