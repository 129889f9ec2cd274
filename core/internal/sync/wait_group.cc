/*
 * Keeps a count under a mutex and wakes the waiters when Done brings it to zero.
 */
#include "core/internal/sync/wait_group.h"

namespace corvane::sync {

void WaitGroup::Add() {
  std::lock_guard lock(mu_);
  ++count_;
}

void WaitGroup::Done() {
  std::lock_guard lock(mu_);
  if (--count_ == 0) zero_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  zero_.wait(lock, [this] { return count_ <= 0; });
}

}  // namespace corvane::sync
