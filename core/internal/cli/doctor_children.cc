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
  proc::Runner::Id id = 0;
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

void DoctorChildren::Start(const ctx::Context& ctx, proc::Command cmd, clock::Duration limit,
                           std::function<void(proc::Outcome)> done) {
  if (!runner_) {
    done(Failed(broken_));
    return;
  }
  Lane& lane = *lanes_.emplace_back(std::make_unique<Lane>(Lane{limit, std::move(done)}));
  lane.id = runner_->Start(ctx, std::move(cmd), [this, &lane](proc::Outcome out) {
    if (lane.finished) return;
    loop_->Cancel(lane.timer);
    if (lane.timed_out) out.error = ctx::ErrDeadlineExceeded;
    lane.finished = true;
    lane.done(std::move(out));
    if (following_ && Pending() == 0) loop_->Stop();
  });
  // The runner starts children on a turn of the loop: one turn, now.
  loop_->After(clock::Duration::zero(), [this] { loop_->Stop(); });
  Turn();
}

void DoctorChildren::Follow() {
  if (!runner_ || Pending() == 0) return;
  for (auto& lane : lanes_) {
    if (lane->finished) continue;
    lane->timer = loop_->After(lane->limit, [this, l = lane.get()] {
      l->timed_out = true;
      runner_->Cancel(l->id);
    });
  }
  following_ = true;
  Turn();
}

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
    lane->finished = true;
    runner_->Cancel(lane->id);
    lane->done(Failed(err));
  }
}

}  // namespace corvane::cli
