/*
 * Counts work in progress under a mutex and lets callers block until none of it is left.
 */
#include "core/internal/daemon/waitgroup.h"

namespace corvane::daemon {

void waitGroup::Add() {
  std::lock_guard lock(mu_);
  ++count_;
}

void waitGroup::Done() {
  std::lock_guard lock(mu_);
  if (--count_ == 0) zero_.notify_all();
}

void waitGroup::Wait() {
  std::unique_lock lock(mu_);
  zero_.wait(lock, [this] { return count_ <= 0; });
}

}  // namespace corvane::daemon
