// The activity of a workspace: a one-glance summary of its sessions for the
// sidebar, derived from the stored sessions and the unread notifications.
//
//   v1::WorkspaceActivity a = activity::Compute(sessions, unread, previous, clock::Now());
//
// A failed session (lost other than by a restart, or exited with a code
// other than 0) makes it ERROR; otherwise the first of WAITING, ATTENTION
// (a flag, or unread notifications with a live session), WORKING, IDLE
// that holds, else NONE. since keeps the previous value while the severity
// stays.
#ifndef CORVANE_ACTIVITY_COMPUTE_H_
#define CORVANE_ACTIVITY_COMPUTE_H_

#include <cstdint>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/store/rows.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::activity {

// What one session adds to its workspace's activity.
struct Part {
  enum class Kind : uint8_t { kNone, kLive, kFailedExit, kFailedLoss };
  Kind kind = Kind::kNone;  // kNone: ended cleanly, or replaced by a restore
  v1::SessionStatus status = v1::SESSION_STATUS_UNSPECIFIED;  // of a live one
  bool attention = false;                                     // of a live one

  static Part Of(const store::Session& s);
};

// The parts of a workspace's sessions summed, so that one session's change
// costs the same however many the workspace holds: Remove the part a
// session had, Add the one it has now.
struct Tally {
  uint32_t live = 0, waiting = 0, working = 0, starting = 0, attention = 0;
  uint32_t failed_exits = 0, failed_losses = 0;

  void Add(const Part& p) { Count(p, 1); }
  void Remove(const Part& p) { Count(p, -1); }

 private:
  void Count(const Part& p, int by);
};

// sessions are the workspace's, ended ones included, in creation order;
// previous is the last activity computed for it, or null.
v1::WorkspaceActivity Compute(const std::vector<store::Session>& sessions, int64_t unread,
                              const v1::WorkspaceActivity* previous, clock::Time now);
// The same from the sessions' tally.
v1::WorkspaceActivity Compute(const Tally& tally, int64_t unread, const v1::WorkspaceActivity* previous,
                              clock::Time now);

}  // namespace corvane::activity

#endif  // CORVANE_ACTIVITY_COMPUTE_H_
