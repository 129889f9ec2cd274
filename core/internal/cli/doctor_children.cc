/*
 * Runs child programs side by side on one event loop that turns only inside Start, Wait and
 * Follow. Start records a Lane for the child, hands the command to the runner and turns the loop
 * once; the lane's index is the child's Id. Wait and Follow share RunUntil, which arms the limits
 * and runs the loop until the runner's callback finds the awaited lanes finished. Lanes sit on the
 * heap because callbacks keep their addresses while the vector grows.
 */
#include "core/internal/cli/doctor_children.h"

#include <algorithm>
#include <utility>

namespace corvane::cli {

namespace {

proc::Outcome Failed(errs::Error err) {
  proc::Outcome out;
  out.error = std::move(err);
  return out;
}

}  // namespace

struct DoctorChildren::Lane {
  clock::Duration limit;
  std::function<void(proc::Outcome)> done;
  proc::Runner::Id runner_id = 0;
  loop::TimerId timer = 0;
  bool timed_out = false;
  bool finished = false;
};

DoctorChildren::DoctorChildren() {
  auto loop = loop::Loop::New();
  if (!loop.ok()) {
    broken_ = loop.error();
    return;
  }
  loop_ = std::move(*loop);
  runner_.emplace(*loop_, 8);
}

DoctorChildren::~DoctorChildren() = default;

DoctorChildren::Id DoctorChildren::Start(const ctx::Context& ctx, proc::Command cmd, clock::Duration limit,
                                         std::function<void(proc::Outcome)> done) {
  const Id id = lanes_.size();
  if (!runner_) {
    lanes_.push_back(std::make_unique<Lane>(Lane{limit, {}}));
    lanes_.back()->finished = true;
    done(Failed(broken_));
    return id;
  }
  Lane& lane = *lanes_.emplace_back(std::make_unique<Lane>(Lane{limit, std::move(done)}));
  lane.runner_id = runner_->Start(ctx, std::move(cmd), [this, &lane](proc::Outcome out) {
    if (lane.finished) return;
    loop_->Cancel(lane.timer);
    if (lane.timed_out) out.error = ctx::ErrDeadlineExceeded;
    lane.finished = true;
    lane.done(std::move(out));
    if (following_ && Done(target_)) loop_->Stop();
  });
  // The runner starts children on a turn of the loop: one turn, now.
  loop_->After(clock::Duration::zero(), [this] { loop_->Stop(); });
  Turn();
  return id;
}

void DoctorChildren::Wait(Id id) { RunUntil(lanes_.at(id).get()); }

void DoctorChildren::Follow() { RunUntil(nullptr); }

void DoctorChildren::RunUntil(Lane* target) {
  if (Done(target)) return;
  for (auto& lane : lanes_) {
    // A nonzero timer means an earlier wait already began this limit; arming it again would give
    // the child more time.
    if (lane->finished || lane->timer != 0 || (target != nullptr && lane.get() != target)) continue;
    lane->timer = loop_->After(lane->limit, [this, l = lane.get()] {
      // Marks and cancels, no more: the runner's callback then ends the lane and puts in the
      // deadline error.
      l->timed_out = true;
      runner_->Cancel(l->runner_id);
    });
  }
  following_ = true;
  target_ = target;
  Turn();
  following_ = false;
}

bool DoctorChildren::Done(const Lane* target) const { return target != nullptr ? target->finished : Pending() == 0; }

size_t DoctorChildren::Pending() const {
  return static_cast<size_t>(std::count_if(lanes_.begin(), lanes_.end(), [](auto& l) { return !l->finished; }));
}

// One run of the loop; should waiting itself fail, the children still
// running end with that error.
void DoctorChildren::Turn() {
  errs::Error err = loop_->Run();
  if (err.ok()) return;
  for (auto& lane : lanes_) {
    if (lane->finished) continue;
    // Set before Cancel, so that a callback from the runner for this lane returns at once and
    // cannot run done a second time.
    lane->finished = true;
    runner_->Cancel(lane->runner_id);
    lane->done(Failed(err));
  }
}

}  // namespace corvane::cli
