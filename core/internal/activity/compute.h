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

#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/store/rows.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::activity {

// sessions are the workspace's, ended ones included, in creation order;
// previous is the last activity computed for it, or null.
v1::WorkspaceActivity Compute(const std::vector<store::Session>& sessions, int64_t unread,
                              const v1::WorkspaceActivity* previous, clock::Time now);

}  // namespace corvane::activity

#endif  // CORVANE_ACTIVITY_COMPUTE_H_
