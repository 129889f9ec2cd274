// CallWatch: gives each RPC call a context that ends when the call does.
//
// gRPC's synchronous handlers learn that their client cancelled or went
// away, or that a hard stop cut the call, only by asking IsCancelled. The
// daemon's handlers wait on contexts instead (a subscription for its next
// event, a child process for its exit), so one thread asks on their behalf
// for every call in progress and ends the call's context once gRPC has
// cancelled the call. The call's deadline, if the client set one, is the
// context's deadline too.
#ifndef CORVANE_DAEMON_CALL_WATCH_H_
#define CORVANE_DAEMON_CALL_WATCH_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/context.h"

namespace grpc {
class ServerContextBase;
}  // namespace grpc

namespace corvane::daemon {

class CallWatch {
 public:
  // How long a cancelled call may go unnoticed.
  static constexpr clock::Duration kPollInterval = std::chrono::milliseconds(50);

  CallWatch() = default;
  ~CallWatch();
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

  // The watch over one call, until it goes away.
  class Handle {
   public:
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&&) = delete;
    Handle(const Handle&) = delete;
    ~Handle();

    const ctx::Context& ctx() const { return ctx_; }

   private:
    friend class CallWatch;
    Handle(CallWatch* watch, uint64_t id, ctx::Context ctx) : watch_(watch), id_(id), ctx_(std::move(ctx)) {}

    CallWatch* watch_;
    uint64_t id_;
    ctx::Context ctx_;
  };

  // Watches g, which must outlive the handle.
  Handle Watch(grpc::ServerContextBase* g);

 private:
  struct Entry {
    grpc::ServerContextBase* g;
    ctx::CancelFunc cancel;
  };

  void Forget(uint64_t id);
  void Loop();

  std::mutex mu_;
  std::condition_variable changed_;
  std::map<uint64_t, Entry> calls_;  // guarded by mu_
  uint64_t last_ = 0;                // guarded by mu_
  bool stopping_ = false;            // guarded by mu_
  std::thread thread_;               // started with the first call
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_CALL_WATCH_H_
