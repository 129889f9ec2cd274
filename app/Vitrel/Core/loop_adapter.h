// LoopAdapter: the core's EventLoop on the base kit's loop::Loop, for tests,
// fuzzing and benchmarks, where no Qt event loop runs.
//
//   auto lp = loop::Loop::New();
//   vitrel::LoopAdapter events(**lp);
//   auto surface = vitrel::Surface::Start(events, opts, callbacks);
//   (*lp)->Run();
#ifndef CORVANE_VITREL_CORE_LOOP_ADAPTER_H_
#define CORVANE_VITREL_CORE_LOOP_ADAPTER_H_

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "app/Vitrel/Core/event_loop.h"
#include "core/internal/loop/loop.h"

namespace corvane::vitrel {

class LoopAdapter : public EventLoop {
 public:
  // The loop must outlive the adapter.
  explicit LoopAdapter(loop::Loop& lp) : loop_(lp) {}
  // Ends every watch and timer still running.
  ~LoopAdapter() override;
  LoopAdapter(const LoopAdapter&) = delete;
  LoopAdapter& operator=(const LoopAdapter&) = delete;

  errs::Result<Handle> Watch(int fd, uint32_t events, std::function<void(uint32_t ready)> f) override;
  void Modify(Handle watch, uint32_t events) override;
  Handle After(clock::Duration d, std::function<void()> f) override;
  Handle Every(clock::Duration period, std::function<void()> f) override;
  void Cancel(Handle h) override;

 private:
  struct Entry {
    bool timer;
    int fd;                // a watch's descriptor
    loop::TimerId id;      // a timer's name in the loop
  };

  loop::Loop& loop_;
  Handle next_ = 1;
  std::unordered_map<Handle, Entry> entries_;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_LOOP_ADAPTER_H_
