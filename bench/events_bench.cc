// Events per second that the bus delivers to 1, 10 and 50 subscribers, each
// drained by its own thread as an event stream would be.
//
// The publisher works in bursts of half a queue and waits for every reader
// to catch up before the next, so no reader is ever dropped as too slow and
// the figure is the rate of complete delivery.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/internal/events/bus.h"
#include "corvane/v1/event.pb.h"

namespace corvane::events {
namespace {

constexpr int kBurst = kQueueSize / 2;

void BM_Deliver(benchmark::State& state) {
  const int subscribers = static_cast<int>(state.range(0));
  Bus bus(nullptr, kRingSize);
  auto [readers_ctx, stop_readers] = ctx::WithCancel(ctx::Background());

  std::vector<std::atomic<uint64_t>> received(subscribers);
  std::atomic<uint64_t> target{0};  // events published so far
  std::vector<std::thread> readers;
  for (int i = 0; i < subscribers; ++i) {
    auto sub = bus.Subscribe(readers_ctx, bus.Epoch(), 0, nullptr);
    if (!sub.ok()) {
      state.SkipWithError("subscribe failed");
      return;
    }
    readers.emplace_back([sub = *sub, &count = received[i], &target] {
      while (sub->Next()) {
        // Wakes the publisher only at the end of a burst.
        if (count.fetch_add(1, std::memory_order_release) + 1 == target.load(std::memory_order_acquire)) {
          count.notify_one();
        }
      }
    });
  }

  uint64_t published = 0;
  for (auto _ : state) {
    published += kBurst;
    target.store(published, std::memory_order_release);
    for (int i = 0; i < kBurst; ++i) {
      auto ev = std::make_unique<v1::Event>();
      ev->set_bell("abcdefghijkl");
      bus.Publish(std::move(ev), false);
    }
    // Sleeps rather than spins, so that the readers have the processors.
    for (auto& count : received) {
      for (uint64_t seen; (seen = count.load(std::memory_order_acquire)) < published;) count.wait(seen);
    }
  }
  stop_readers();
  for (auto& t : readers) t.join();

  state.SetItemsProcessed(static_cast<int64_t>(published));
  state.counters["deliveries_per_second"] =
      benchmark::Counter(static_cast<double>(published) * subscribers, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Deliver)->Arg(1)->Arg(10)->Arg(50)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::events
