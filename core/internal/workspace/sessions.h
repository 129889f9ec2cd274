// The two narrow sides between the workspace manager and the session
// supervisor, so that neither holds the other whole. The manager stops a
// workspace's sessions through a SessionStopper (the supervisor); the
// supervisor has each session start admitted, and workspaces put in wire
// form, through a SessionAdmission (the manager).
//
//   workspace::SessionAdmission* admission = &manager;    // Config.Workspaces
//   auto release = admission->BeginSession(ctx, workspace_id, /*shell=*/false);
//   if (!release.ok()) return release.error();
//   ... start the session ...; (*release)();
//
// Both are called from any thread; each implementation says which locks
// it takes.
#ifndef CORVANE_WORKSPACE_SESSIONS_H_
#define CORVANE_WORKSPACE_SESSIONS_H_

#include <functional>
#include <string>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/store.h"

namespace corvane::v1 {
class Workspace;
}  // namespace corvane::v1

namespace corvane::workspace {

// What the manager needs of the session supervisor, which implements it.
class SessionStopper {
 public:
  virtual ~SessionStopper() = default;
  // Stops every session of the workspace.
  virtual errs::Error StopWorkspace(const ctx::Context& ctx, const std::string& workspace_id) = 0;
};

// What the session supervisor needs of the manager, which implements it.
class SessionAdmission {
 public:
  virtual ~SessionAdmission() = default;

  // Ends one admitted session start. Runs its body at most once however
  // often it is called, from any thread.
  using ReleaseFunc = std::function<void()>;

  // Admits the start of one session in the workspace; shell is true for a
  // session of role "shell". The caller calls the release when the start
  // has finished, successfully or not. A refusal changes nothing.
  virtual errs::Result<ReleaseFunc> BeginSession(const ctx::Context& ctx, const std::string& workspace_id,
                                                 bool shell) = 0;
  // The wire message of a stored workspace, for every workspace that
  // leaves the daemon.
  virtual v1::Workspace Proto(const store::Workspace& row) const = 0;
  // Publishes the workspace as stored now, in order with the manager's own
  // changes of it.
  virtual errs::Error Republish(const ctx::Context& ctx, const std::string& workspace_id) = 0;
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_SESSIONS_H_
