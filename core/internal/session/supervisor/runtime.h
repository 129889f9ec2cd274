// Package-internal: the in-memory record of one watched session.
#ifndef CORVANE_SESSION_SUPERVISOR_RUNTIME_H_
#define CORVANE_SESSION_SUPERVISOR_RUNTIME_H_

#include <cstdint>
#include <memory>
#include <string>

#include "core/internal/ctx/context.h"
#include "core/internal/session/supervisor/supervisor.h"

namespace corvane::session::supervisor {

struct Follow;  // watch.cc

// Made by Watch::Start, dropped only by Close. The plain fields are guarded
// by the state's mu (state.h); the contexts serve as signals, each ended once.
struct Supervisor::Runtime {
  std::string id;
  std::string title;      // the host's last terminal title
  uint32_t attaches = 0;  // attached terminals
  int32_t pid = 0;        // the host's process id from its last Info
  std::string prompt;     // a first prompt waiting to be typed
  bool killed = false;    // Kill has signalled it
  bool resumed = false;   // made by a resume; cleared at its first exit
  bool counted = false;   // in the state's live count

  ctx::Cancelable ended = ctx::WithCancel(ctx::Background());  // the end is recorded
  ctx::Cancelable stop;                                       // the watch's own context
  ctx::Cancelable done = ctx::WithCancel(ctx::Background());   // the watch has finished

  // The watch task; only touched on the watch loop's thread.
  std::shared_ptr<Follow> follow;

  bool IsEnded() const { return ended.ctx.Done(); }
  void MarkEnded() const { ended.cancel(); }
};

}  // namespace corvane::session::supervisor

#endif  // CORVANE_SESSION_SUPERVISOR_RUNTIME_H_
