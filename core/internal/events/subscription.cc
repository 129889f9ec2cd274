/*
 * Hands a subscriber its events from the shared core, under the core's mutex. Next and TryNext
 * move up to kBatch events into batch_ and then serve from it without locking. Take gives events
 * straight to the caller and leaves it to Written to advance the written position, while WhenReady
 * stores a callback for a consumer that must not block.
 */
#include "core/internal/events/subscription.h"

#include <algorithm>

#include "core/internal/events/core.h"

namespace corvane::events {

Subscription::~Subscription() = default;

namespace {

// Events taken at once for Next and TryNext.
constexpr size_t kBatch = 64;

}  // namespace

EventRef Subscription::Handed() {
  const PublishedRef& p = batch_[handed_++];
  return EventRef(p, &p->event());
}

EventRef Subscription::Next() {
  if (handed_ < batch_.size()) return Handed();
  batch_.clear();
  handed_ = 0;
  detail::Core& c = *core_;
  {
    std::unique_lock lock(c.mu);
    c.blocked++;
    c.ready.wait(lock, [&] { return c.Ready(*this) || c.Finished(*this); });
    c.blocked--;
    while (batch_.size() < kBatch && c.Ready(*this)) batch_.push_back(c.TakeOne(*this));
    // With next_ at 11 after the batch, everything up to 10 counts as written, though most may
    // still wait in batch_.
    c.SetWritten(*this, next_ - 1);
  }
  return batch_.empty() ? nullptr : Handed();
}

EventRef Subscription::TryNext() {
  if (handed_ < batch_.size()) return Handed();
  batch_.clear();
  handed_ = 0;
  detail::Core& c = *core_;
  {
    std::lock_guard lock(c.mu);
    while (batch_.size() < kBatch && c.Ready(*this)) batch_.push_back(c.TakeOne(*this));
    c.SetWritten(*this, next_ - 1);
  }
  return batch_.empty() ? nullptr : Handed();
}

void Subscription::Take(size_t max, std::vector<PublishedRef>* out) {
  detail::Core& c = *core_;
  std::lock_guard lock(c.mu);
  for (size_t n = 0; n < max && c.Ready(*this); n++) out->push_back(c.TakeOne(*this));
}

void Subscription::Written(size_t n) {
  detail::Core& c = *core_;
  std::lock_guard lock(c.mu);
  // Capped at the last event taken: written_ 5, n 10 and next_ 9 give 8, not 15.
  c.SetWritten(*this, std::min(written_ + n, next_ - 1));
}

bool Subscription::WhenReady(std::function<void()> wake) {
  detail::Core& c = *core_;
  std::lock_guard lock(c.mu);
  if (c.Ready(*this) || c.Finished(*this)) return true;
  // A callback already set is replaced without a second entry in armed.
  if (!wake_) c.armed.push_back(this);
  wake_ = std::move(wake);
  return false;
}

bool Subscription::Finished() const {
  std::lock_guard lock(core_->mu);
  return core_->Finished(*this);
}

errs::Error Subscription::Err() const {
  std::lock_guard lock(core_->mu);
  return err_;
}

}  // namespace corvane::events
