#include "app/Corvane/Connection/fake_ticker.h"

#include <vector>

namespace corvane::connection {

class FakeTicker::FakeTick : public Tick {
 public:
  FakeTick(FakeTicker* ticker, std::shared_ptr<std::function<void()>> tick)
      : ticker_(ticker), alive_(ticker->alive_), tick_(std::move(tick)) {}
  ~FakeTick() override {
    if (auto alive = alive_.lock()) ticker_->ticks_.remove(tick_);
  }

 private:
  FakeTicker* ticker_;
  std::weak_ptr<bool> alive_;
  std::shared_ptr<std::function<void()>> tick_;
};

std::unique_ptr<Tick> FakeTicker::EverySecond(std::function<void()> tick) {
  auto shared = std::make_shared<std::function<void()>>(std::move(tick));
  ticks_.push_back(shared);
  return std::make_unique<FakeTick>(this, shared);
}

void FakeTicker::Advance(std::chrono::milliseconds by) { Set(now_ + by); }

void FakeTicker::Set(TimePoint at) {
  now_ = at;
  // A tick may stop itself or another one: run over a copy, each only
  // while it is still running.
  std::vector<std::weak_ptr<std::function<void()>>> ticks(ticks_.begin(), ticks_.end());
  for (const auto& weak : ticks) {
    if (auto tick = weak.lock()) (*tick)();
  }
}

}  // namespace corvane::connection
