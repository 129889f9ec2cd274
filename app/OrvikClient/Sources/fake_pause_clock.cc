/*
 * Keeps requested pauses in a list and runs a callback only when Fire is called. Start puts one
 * shared Entry both in the list and in the returned handle, so destroying the handle takes the
 * pause off the list.
 */
#include "app/OrvikClient/Sources/fake_pause_clock.h"

namespace corvane::orvikclient {

class FakePauseClock::FakePause : public Pause {
 public:
  FakePause(FakePauseClock* clock, std::shared_ptr<Entry> entry) : clock_(clock), alive_(clock->alive_), entry_(entry) {}
  ~FakePause() override {
    // alive_ expires when the clock is destroyed, so a handle that outlives the clock leaves
    // clock_ alone.
    if (auto alive = alive_.lock()) clock_->pending_.remove(entry_);
  }

 private:
  FakePauseClock* clock_;
  std::weak_ptr<bool> alive_;
  std::shared_ptr<Entry> entry_;
};

std::unique_ptr<Pause> FakePauseClock::Start(std::chrono::milliseconds length, std::function<void()> fire) {
  auto entry = std::make_shared<Entry>(Entry{length, std::move(fire)});
  pending_.push_back(entry);
  started_.push_back(length);
  return std::make_unique<FakePause>(this, entry);
}

std::vector<std::chrono::milliseconds> FakePauseClock::PendingLengths() const {
  std::vector<std::chrono::milliseconds> lengths;
  for (const auto& e : pending_) lengths.push_back(e->length);
  return lengths;
}

bool FakePauseClock::Fire(std::chrono::milliseconds length) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (length.count() != 0 && (*it)->length != length) continue;
    std::shared_ptr<Entry> entry = *it;
    // Taken off the list before the call, since fire may start a new pause or destroy this one's
    // handle, and both change the list.
    pending_.erase(it);
    std::function<void()> fire = std::move(entry->fire);
    fire();
    return true;
  }
  return false;
}

}  // namespace corvane::orvikclient
