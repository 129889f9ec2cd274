// Package-internal: Watch, the supervisor's follow of every live session.
// Each watched session has one Watch stream to its host, read through
// gRPC's callback API and applied on the watch loop in the order the host
// sent it, reconnected after a growing delay, and ended as lost once the
// host is gone. Exits and losses are recorded here, and Kill's signals and
// waits run here.
//
// The Supervisor makes one over the shared State and owns it; it lives as
// long as the supervisor. Every method may be called from any thread; the
// follow of each session lives on the watch loop.
//
//   std::shared_ptr<Supervisor::Runtime> rt = watch.Start(id, "");
//   if (auto err = watch.Stop(ctx, {{id, rt}}, /*force=*/false)) ...
#ifndef CORVANE_SESSION_SUPERVISOR_WATCH_H_
#define CORVANE_SESSION_SUPERVISOR_WATCH_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/session/supervisor/supervisor.h"
#include "core/internal/store/store.h"

namespace corvane::session::supervisor {

class Input;
struct Follow;
struct State;

class Watch {
 public:
  using Runtime = Supervisor::Runtime;
  // Told of each exit the watch recorded, on the watch loop: the runtime,
  // the host's start and exit times when known, and the exit code.
  using ExitFunc = std::function<void(const std::shared_ptr<Runtime>& rt, std::optional<clock::Time> started,
                                      std::optional<clock::Time> exited, int32_t code)>;

  // state and input outlive the Watch; a held first prompt is typed
  // through input.
  Watch(State& state, Input& input, ExitFunc on_exit) : s_(state), input_(input), on_exit_(std::move(on_exit)) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // The session's runtime, made and followed when it is not watched yet
  // (prompt is then held to be typed once the host runs; otherwise wiped).
  std::shared_ptr<Runtime> Start(const std::string& id, std::string prompt, bool resumed = false);
  // Ends the follow of rt; the host is told nothing.
  void Unwatch(const std::shared_ptr<Runtime>& rt);
  // Marks rt ended and tells Config::OnLive.
  void MarkEnded(const std::shared_ptr<Runtime>& rt);
  // Waits up to d for the end of rt; false when it did not come. The end of
  // ctx gives its error.
  errs::Result<bool> WaitEnded(const ctx::Context& ctx, const std::shared_ptr<Runtime>& rt, clock::Duration d);
  // Hangs up (SIGKILL with force) every live one's process group, waits up
  // to Config::KillGrace for all of them, then SIGKILL and up to kKillWait.
  // Only the end of ctx fails it.
  errs::Error Stop(const ctx::Context& ctx, const std::vector<std::pair<std::string, std::shared_ptr<Runtime>>>& live,
                   bool force);
  // Records the exit; false only when the row could not be read.
  bool RecordExit(const ctx::Context& ctx, const std::string& id, const std::shared_ptr<Runtime>& rt, int32_t code,
                  std::optional<clock::Time> exited_at);
  // Records the loss of the row's host and removes its files.
  void RecordLost(const ctx::Context& ctx, int32_t pid, const std::string& reason, const store::Session& row);
  // Removes the socket and lock files of a host that is gone.
  void RemoveStale(const std::string& id);

 private:
  friend struct Follow;

  State& s_;
  Input& input_;
  ExitFunc on_exit_;
};

}  // namespace corvane::session::supervisor

#endif  // CORVANE_SESSION_SUPERVISOR_WATCH_H_
