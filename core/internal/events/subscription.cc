#include "core/internal/events/subscription.h"

namespace corvane::events {

EventRef Subscription::Next() {
  std::unique_lock lock(mu_);
  ready_.wait(lock, [this] { return count_ > 0 || closed_; });
  return Pop();
}

EventRef Subscription::TryNext() {
  std::lock_guard lock(mu_);
  return Pop();
}

EventRef Subscription::Pop() {
  if (count_ == 0) return nullptr;
  EventRef event = std::move(queue_[head_]);
  head_ = (head_ + 1) % queue_.size();
  --count_;
  return event;
}

errs::Error Subscription::Err() const {
  std::lock_guard lock(mu_);
  return err_;
}

bool Subscription::Offer(EventRef event) {
  bool was_empty;
  {
    std::lock_guard lock(mu_);
    if (count_ == queue_.size()) return false;
    queue_[(head_ + count_) % queue_.size()] = std::move(event);
    was_empty = count_++ == 0;
  }
  // The consumer only ever waits on an empty queue.
  if (was_empty) ready_.notify_one();
  return true;
}

void Subscription::Close(errs::Error err) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    err_ = std::move(err);
  }
  ready_.notify_all();
}

}  // namespace corvane::events
