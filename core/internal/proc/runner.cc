#include "core/internal/proc/runner.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/internal/proc/tracker.h"

namespace corvane::proc {

struct Runner::Job {
  Id id = 0;
  ctx::Context ctx;
  Command cmd;
  std::function<void(Outcome)> done;
  errs::Error cancel;  // cancelled before its start
  int done_fd = -1;    // the context's, while watched
  loop::TimerId poll = 0;
  // The tracker goes first: it unregisters before the child is killed.
  std::optional<Child> child;
  std::unique_ptr<Tracker> tracker;
};

Runner::Runner(loop::Loop& loop, size_t limit) : loop_(loop), limit_(std::max<size_t>(limit, 1)) {}

Runner::~Runner() {
  loop_.Cancel(pump_);
  for (auto& [id, job] : jobs_) UnwatchContext(*job);
  jobs_.clear();  // each Child kills and reaps its group
  finished_.clear();
}

Runner::Id Runner::Start(const ctx::Context& ctx, Command cmd, std::function<void(Outcome)> done) {
  auto job = std::make_unique<Job>();
  job->id = next_id_++;
  job->ctx = ctx;
  job->cmd = std::move(cmd);
  job->done = std::move(done);
  WatchContext(*job);
  Id id = job->id;
  jobs_.emplace(id, std::move(job));
  waiting_.push_back(id);
  Schedule();
  return id;
}

void Runner::Cancel(Id id) {
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  Job& job = *it->second;
  if (job.tracker) {
    job.tracker->Stop(ctx::ErrCanceled);
    return;
  }
  job.cancel = ctx::ErrCanceled;
  Schedule();
}

void Runner::Schedule() {
  if (pump_ == 0) pump_ = loop_.After(clock::Duration::zero(), [this] { Pump(); });
}

void Runner::Pump() {
  pump_ = 0;
  finished_.clear();
  // Waiting ones that ended before their turn are done now, not when a
  // place frees up.
  for (size_t i = 0; i < waiting_.size();) {
    Job& job = *jobs_.at(waiting_[i]);
    if (job.cancel.ok() && !job.ctx.Done()) {
      i++;
      continue;
    }
    waiting_.erase(waiting_.begin() + static_cast<ptrdiff_t>(i));
    Outcome outcome;
    outcome.error = job.cancel.ok() ? job.ctx.Err() : job.cancel;
    Finish(job.id, std::move(outcome));
  }
  while (running_ < limit_ && !waiting_.empty()) {
    Id id = waiting_.front();
    waiting_.pop_front();
    Launch(id);
  }
}

void Runner::Launch(Id id) {
  Job& job = *jobs_.at(id);
  if (!job.cancel.ok() || job.ctx.Done()) {
    Outcome outcome;
    outcome.error = job.cancel.ok() ? job.ctx.Err() : job.cancel;
    Finish(id, std::move(outcome));
    return;
  }
  errs::Result<Child> child = Child::Start(job.cmd);
  job.cmd = Command();  // the child has what it needs
  if (!child.ok()) {
    Outcome outcome;
    outcome.error = child.error();
    Finish(id, std::move(outcome));
    return;
  }
  job.child.emplace(std::move(*child));
  job.tracker = std::make_unique<Tracker>(loop_, *job.child, [this, id](Outcome o) { Finish(id, std::move(o)); });
  running_++;
  if (errs::Error err = job.tracker->Begin()) job.tracker->Abort(err);
}

// Children of one context share its descriptor: one watch serves them all.
void Runner::WatchContext(Job& job) {
  const Id id = job.id;
  errs::Result<int> fd = job.ctx.DoneFd();
  if (fd.ok()) {
    const int f = *fd;
    std::vector<Id>& ids = contexts_[f];
    errs::Error err;
    if (ids.empty()) {
      err = loop_.Watch(f, loop::kReadable, [this, f](uint32_t) {
        auto it = contexts_.find(f);
        if (it == contexts_.end()) return;
        std::vector<Id> ended = it->second;  // ContextEnded edits the list
        for (Id each : ended) ContextEnded(each);
      });
    }
    if (err.ok()) {
      ids.push_back(id);
      job.done_fd = f;
      return;
    }
    contexts_.erase(f);
  }
  // No descriptor to watch: the context is polled.
  job.poll = loop_.Every(std::chrono::milliseconds(10), [this, id] { ContextEnded(id); });
}

void Runner::UnwatchContext(Job& job) {
  if (job.done_fd >= 0) {
    auto it = contexts_.find(job.done_fd);
    if (it != contexts_.end()) {
      std::erase(it->second, job.id);
      if (it->second.empty()) {
        loop_.Unwatch(job.done_fd);
        contexts_.erase(it);
      }
    }
    job.done_fd = -1;
  }
  if (job.poll != 0) {
    loop_.Cancel(job.poll);
    job.poll = 0;
  }
}

void Runner::ContextEnded(Id id) {
  auto it = jobs_.find(id);
  if (it == jobs_.end() || !it->second->ctx.Done()) return;
  Job& job = *it->second;
  UnwatchContext(job);
  if (job.tracker) {
    job.tracker->Stop(job.ctx.Err());
  } else {
    Schedule();
  }
}

void Runner::Finish(Id id, Outcome outcome) {
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  std::unique_ptr<Job> job = std::move(it->second);
  jobs_.erase(it);
  UnwatchContext(*job);
  if (job->tracker) running_--;
  std::function<void(Outcome)> done = std::move(job->done);
  // A tracker may be the caller: it is freed on a later turn.
  finished_.push_back(std::move(job));
  Schedule();
  if (done) done(std::move(outcome));
}

}  // namespace corvane::proc
