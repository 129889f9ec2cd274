/*
 * Counts the work in progress on the shared Server and points its service fields at the parts of
 * the workspace manager and the session supervisor.
 */
#include "core/internal/daemon/server.h"

#include "core/internal/daemon/idle.h"
#include "core/internal/session/supervisor/agent_hooks.h"
#include "core/internal/session/supervisor/attachments.h"
#include "core/internal/session/supervisor/input.h"
#include "core/internal/workspace/manager.h"

namespace corvane::daemon {

Server::Tracked::Tracked(Server* s) : s_(s) {
  s_->inflight.Add();
  s_->active.fetch_add(1);
}

Server::Tracked::~Tracked() {
  if (s_ == nullptr) return;
  // fetch_sub returns the old count, so 1 means the last call just ended; going from 2 to 1 does
  // not wake the watcher.
  if (s_->active.fetch_sub(1) == 1 && s_->idle != nullptr) s_->idle->Changed();
  // Comes last because Serve waits on inflight before its local idle watcher goes away.
  s_->inflight.Done();
}

// Null clears every pointer; they are borrowed, so clear them before the manager is destroyed.
void Server::UseWorkspaces(workspace::Manager* manager) {
  const bool on = manager != nullptr;
  projects = on ? &manager->projects() : nullptr;
  creation = on ? &manager->creation() : nullptr;
  previews = on ? &manager->previews() : nullptr;
  scripts = on ? &manager->scripts() : nullptr;
  updates = on ? &manager->updates() : nullptr;
  checkout = on ? &manager->checkout() : nullptr;
  removal = on ? &manager->removal() : nullptr;
  reconciler = on ? &manager->reconciler() : nullptr;
  workspaces = manager;
}

void Server::UseSessions(session::supervisor::Supervisor* sessions) {
  const bool on = sessions != nullptr;
  supervisor = sessions;
  input = on ? &sessions->input() : nullptr;
  attachments = on ? &sessions->attachments() : nullptr;
  agent_hooks = on ? &sessions->agent_hooks() : nullptr;
}

}  // namespace corvane::daemon
