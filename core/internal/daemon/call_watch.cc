#include "core/internal/daemon/call_watch.h"

#include <grpcpp/server_context.h>

#include <system_error>
#include <utility>

namespace corvane::daemon {

CallWatch::~CallWatch() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

CallWatch::Handle::Handle(Handle&& other) noexcept
    : watch_(std::exchange(other.watch_, nullptr)), id_(other.id_), ctx_(std::move(other.ctx_)) {}

CallWatch::Handle::~Handle() {
  if (watch_ != nullptr) watch_->Forget(id_);
}

CallWatch::Handle CallWatch::Watch(grpc::ServerContextBase* g) {
  auto deadline = g->deadline();
  ctx::Cancelable call = deadline == std::chrono::system_clock::time_point::max()
                             ? ctx::WithCancel(ctx::Background())
                             : ctx::WithDeadline(ctx::Background(), clock::Time::FromTimePoint(deadline));
  uint64_t id;
  {
    std::lock_guard lock(mu_);
    id = ++last_;
    calls_.emplace(id, Entry{g, call.cancel});
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Loop(); });
      } catch (const std::system_error&) {
        // At the thread limit the call still runs; its context then ends
        // with the call instead of with its client. The next call retries.
      }
    }
  }
  changed_.notify_all();
  return Handle(this, id, call.ctx);
}

void CallWatch::Forget(uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = calls_.find(id);
  if (it == calls_.end()) return;
  // The call is over: whatever still hangs on its context ends with it.
  it->second.cancel();
  calls_.erase(it);
}

void CallWatch::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
    if (stopping_) return;
    // Under the lock, so that no handle can let its call go meanwhile.
    for (auto it = calls_.begin(); it != calls_.end();) {
      if (it->second.g->IsCancelled()) {
        it->second.cancel();
        it = calls_.erase(it);
      } else {
        ++it;
      }
    }
    changed_.wait_for(lock, kPollInterval, [this] { return stopping_; });
  }
}

}  // namespace corvane::daemon
